/*
 * Turns the judge's free text into a Judgement, first as JSON and then by keywords. Any failure on
 * the JSON path, be it a missing block, a decoding error or an unknown verdict, sends the whole
 * trimmed answer to the keyword search. If that finds nothing either, the result is a "redo" that
 * carries both errors as its reason.
 */
#include "corvane/autoops/governance/acceptance/judgement.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/llm/json_cut.h"
#include "corvane/model/acceptance.h"

namespace loom::corvane::autoops {
namespace {

using model::AcceptanceStatus;

// Limits only the report of an unreadable answer; a verdict found by keywords keeps the full text
// as its report.
constexpr size_t kRawOutputChars = 500;
constexpr std::string_view kFence = "```";

constexpr std::array kRejectKeywords = {"完全不合格", "严重不达标", "方向偏离", "与标准完全不匹配",
                                        "建议放弃",   "不可接受",   "必须重做", "验收不通过"};
// 未完全达标 contains the pass keyword 完全达标, so these must be looked for before the pass keywords.
constexpr std::array kRedoKeywords = {"需要返工",     "需要修改", "部分完成", "未完全达标",
                                      "缺少关键证据", "有小缺陷", "建议完善"};
constexpr std::array kPassKeywords = {"验收通过", "全部完成", "完全达标", "符合标准",
                                      "满足所有", "通过验收", "质量合格"};
// Each is joined directly to a pass keyword, so 没 does not cover 没有: 没有全部完成 needs the longer
// entry.
constexpr std::array kNegations = {"不", "未", "没", "没有", "未能", "不能", "无法"};

// What stands between the first `opening` and the next fence.
std::string Fenced(std::string_view text, std::string_view opening) {
  const auto opened = SplitOnce(text, opening);
  const auto closed = opened ? SplitOnce(opened->second, kFence) : std::nullopt;
  // A missing opening or closing fence gives the same empty string as an empty block, and the
  // caller moves on to its next attempt.
  return closed ? Trim(closed->first) : "";
}

std::optional<std::string> ExtractJSONBlock(std::string_view text) {
  if (auto block = Fenced(text, "```json"); !block.empty()) return block;
  // A bare fence also matches one with a language tag, whose content then begins with the tag; the
  // brace test turns that away.
  if (auto block = Fenced(text, kFence); block.starts_with('{')) return block;
  // Braces can occur in ordinary prose, so this span must parse before it counts as the block.
  if (auto span = llm::OutermostObject(text); span && Json::Parse(*span)) return span;
  return std::nullopt;
}

Result<Judgement> ParseVerdictJSON(std::string_view text) {
  const auto block = ExtractJSONBlock(text);
  if (!block) return Error("no JSON block found");
  auto judgement = TRY(json::Decode<Judgement>(*block), "JSON unmarshal error");
  const std::string verdict = ToLower(Trim(judgement.verdict));
  // "escalated" is not accepted from a judge; the Acceptor alone decides that. The verdict was
  // trimmed and lowered first, so "PASS " is a "pass".
  if (!IsOneOf(verdict,
               {AcceptanceStatus::kPass, AcceptanceStatus::kRedo, AcceptanceStatus::kReject})) {
    return Errorf("unrecognized verdict {}", Quote(judgement.verdict));
  }
  judgement.verdict = verdict;
  // Keeps the report from being empty: a score of 6.2 with reasons a and b gives "score=6,
  // reasons=[a b]".
  if (judgement.report.empty()) {
    judgement.report =
        fmt::format("score={:.0f}, reasons={}", judgement.score, FormatList(judgement.reasons));
  }
  return judgement;
}

// Expects lower-case text, as its labels are. The quoted labels let JSON that failed to decode
// still give its verdict.
bool NamesVerdict(std::string_view text, const std::string& verdict) {
  return std::ranges::any_of(
      std::array{R"(verdict":")", R"("verdict": ")", "verdict: ", "verdict:"},
      [&](const char* label) { return text.contains(label + verdict); });
}

bool NegatesPassKeyword(std::string_view text) {
  // A std::string, because two C strings cannot be joined with +.
  for (const std::string negation : kNegations) {
    for (const char* keyword : kPassKeywords) {
      if (text.contains(negation + keyword)) return true;
    }
  }
  return false;
}

// The harshest verdict that the text supports.
Result<std::string> ParseVerdictByKeywords(std::string_view answer) {
  const std::string text = ToLower(answer);
  const auto says = [&](const char* verdict, const auto& keywords) {
    return NamesVerdict(text, verdict) || ContainsAny(text, keywords);
  };
  // The order makes the harshest verdict win: 全部完成，但验收不通过 holds a pass keyword and a reject
  // keyword, and is a "reject".
  if (says(AcceptanceStatus::kReject, kRejectKeywords)) return AcceptanceStatus::kReject;
  if (says(AcceptanceStatus::kRedo, kRedoKeywords) || NegatesPassKeyword(text)) {
    return AcceptanceStatus::kRedo;
  }
  if (says(AcceptanceStatus::kPass, kPassKeywords)) return AcceptanceStatus::kPass;
  return Error("no verdict keyword found");
}

}  // namespace

Judgement ParseJudgement(std::string_view answer) {
  const std::string text = Trim(answer);
  // A valid JSON verdict ends the search, so a "reject" whose report quotes a pass keyword stays a
  // "reject".
  const auto from_json = ParseVerdictJSON(text);
  if (from_json) return *from_json;
  const auto from_keywords = ParseVerdictByKeywords(text);
  if (from_keywords) return {.verdict = *from_keywords, .report = text};
  return {
      .verdict = AcceptanceStatus::kRedo,
      .report = "parse failed: all parse strategies failed; raw output: " +
                CutChars(answer, kRawOutputChars, "..."),
      .reasons = {fmt::format("unparseable verdict (json_err={}, keyword_err={})",
                              from_json.error(), from_keywords.error())},
  };
}

}  // namespace loom::corvane::autoops
