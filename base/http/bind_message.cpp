/*
 * Words the failures of reading a request as Chinese sentences for the user. A JSON problem gives
 * a single sentence, while rule violations are each worded, stripped of repeats and joined up to a
 * limit. Both ways find a field's label through the same normalized lookup, and both fall back to
 * a general sentence when there is nothing more precise to say.
 */
#include "base/http/bind_message.h"

#include <algorithm>
#include <vector>

#include "base/core/number.h"
#include "base/core/text.h"

namespace loom::http {
namespace {

constexpr size_t kMaxBindIssues = 3;

// Folds spellings together for comparison only: "Project_ID", "project-id" and "project id" all
// become "projectid".
std::string NormalizeField(std::string_view name) {
  std::string normal = ToLower(name);
  std::erase_if(normal, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  return normal;
}

// Empty when the field has none.
std::string_view LabelOf(std::span<const FieldLabel> labels, std::string_view field) {
  // Both sides are normalized, so labels may be declared in any of these spellings; where two
  // entries fold to the same name, the first wins.
  const auto found = std::ranges::find(labels, NormalizeField(field), [](const FieldLabel& entry) {
    return NormalizeField(entry.field);
  });
  return found == labels.end() ? "" : found->label;
}

std::string_view TypeWord(json::Shape shape) {
  switch (shape) {
    case json::Shape::kFloat:
      return "数字";
    case json::Shape::kInteger:
      return "整数";
    case json::Shape::kString:
      return "文本";
    case json::Shape::kBool:
      return "是/否";
    default:
      return "正确格式";
  }
}

std::string RuleText(const Violation& violation) {
  const std::string bound = FormatDecimal(violation.constraint.bound);
  // The same rule bounds a number's value or a text's length. For kMin with bound 5, a numeric
  // field gives "不能小于 5" and any other "长度不能少于 5 个字符".
  const auto size_phrase = [&](std::string_view of_number, std::string_view of_length) {
    return violation.numeric ? fmt::format("{} {}", of_number, bound)
                             : fmt::format("{} {} 个字符", of_length, bound);
  };
  switch (violation.constraint.rule) {
    case Rule::kRequired:
      return "不能为空";
    case Rule::kMin:
      return size_phrase("不能小于", "长度不能少于");
    case Rule::kMax:
      return size_phrase("不能大于", "长度不能超过");
    case Rule::kGt:
      return size_phrase("必须大于", "长度必须大于");
    case Rule::kGte:
      return size_phrase("不能小于", "长度不能小于");
    case Rule::kLt:
      return size_phrase("必须小于", "长度必须小于");
    case Rule::kLte:
      return size_phrase("不能大于", "长度不能大于");
    case Rule::kLen:
      return fmt::format("长度必须为 {} 个字符", bound);
    case Rule::kOneOf:
      return fmt::format("取值不在允许范围内（可选：{}）",
                         Join(SplitWords(violation.constraint.words), " / "));
    case Rule::kEmail:
      return "邮箱格式不正确";
    case Rule::kUrl:
      return "链接格式不正确";
    case Rule::kUuid:
      return "标识格式不正确";
    case Rule::kAlpha:
    case Rule::kAlphanum:
      return "只能包含字母或数字";
    case Rule::kNumeric:
      return "必须是数字";
  }
  // The switch has no default, so a compiler that checks enum switches can point out a rule
  // without a sentence; a value outside the cases ends here.
  return "填写内容不符合要求，请检查后重新提交";
}

// Without a label the field's name is not shown. Such violations share two fixed sentences, so
// several of them merge into one in the caller.
std::string IssueText(std::string_view label, const Violation& violation) {
  if (!label.empty()) return fmt::format("「{}」{}", label, RuleText(violation));
  return violation.constraint.rule == Rule::kRequired
             ? "必填项未填写，请补充完整后重新提交"
             : "提交的内容有一项不符合要求，请检查后重新提交";
}

}  // namespace

std::string BindErrorMessage(std::span<const FieldLabel> labels, const json::Problem& problem) {
  if (problem.kind == json::Problem::Kind::kSyntax) return std::string(kMalformedJsonMessage);
  // Only a top-level field is named. A longer path gets the general sentence, and so does an empty
  // one, which keeps `front()` below valid.
  if (problem.kind != json::Problem::Kind::kWrongType || problem.path.size() != 1) {
    return std::string(kUnfitDataMessage);
  }
  // A field without a label is named as the request spells it, which is one of our own names.
  const std::string_view field = problem.path.front();
  return fmt::format("「{}」填写的内容类型不对，应为{}",
                     FirstNonEmpty({LabelOf(labels, field), field}), TypeWord(problem.expected));
}

std::string BindErrorMessage(std::span<const FieldLabel> labels,
                             std::span<const Violation> violations) {
  std::vector<std::string> issues;
  for (const Violation& violation : violations) {
    std::string issue = IssueText(LabelOf(labels, violation.field), violation);
    // Compares finished sentences, not rules: kMin and kGte with the same bound on one labelled
    // numeric field read alike and are told once. The order of the violations is kept.
    if (!IsOneOf(issue, issues)) issues.push_back(std::move(issue));
  }
  if (issues.empty()) return std::string(kUnfitDataMessage);
  if (issues.size() <= kMaxBindIssues) return Join(issues, "；");
  // The cut comes after repeats are dropped, so the limit counts distinct sentences. With four,
  // the first three are shown and "……" stands for the rest; exactly three are joined above without
  // this wording.
  issues.resize(kMaxBindIssues);
  return fmt::format("提交的数据有多处不符合要求：{}……", Join(issues, "；"));
}

}  // namespace loom::http
