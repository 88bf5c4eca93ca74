/*
 * Evaluates a flow condition such as "{{score}} >= 80" against a JSON context. The expression is
 * split at its operator, each side is filled in and trimmed, and Compare decides; without an
 * operator, the filled text is true when it is not empty.
 */
#include "corvane/flow/condition.h"

#include <compare>
#include <optional>

#include "base/core/number.h"
#include "base/core/regex.h"
#include "base/core/text.h"

namespace loom::corvane::flow {
namespace {

std::string Fill(std::string_view text, const Json& context) {
  static const Regex kPlaceholder(R"(\{\{\s*([A-Za-z0-9_.]+)\s*\}\})");
  return kPlaceholder.ReplaceEach(text, [&](const Regex::Match& placeholder) {
    const Json& value = context[placeholder[1]];
    return value.IsNumber() ? FormatDecimal(value.Double()) : value.LenientString();
  });
}

std::string Unquote(std::string text) {
  // Strips one matching pair only, so '"a"' loses its outer quotes and a lone quote stays.
  const bool quoted = text.size() >= 2 && text.front() == text.back() &&
                      (text.front() == '"' || text.front() == '\'');
  return quoted ? text.substr(1, text.size() - 2) : text;
}

// Reads a number at the start and ignores what follows: "90%" gives 90, "abc" gives nothing.
std::optional<double> LeadingNumber(std::string_view text) {
  static const Regex kNumber(R"(^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?))");
  const auto number = kNumber.Find(text);
  return number ? ParseFloat((*number)[1]) : std::nullopt;
}

bool Compare(const std::string& left, std::string_view operation, const std::string& right) {
  // Equality compares text, so "1.0" == "1" is false.
  if (operation == "==") return left == right;
  if (operation == "!=") return left != right;

  const std::optional<double> a = LeadingNumber(left);
  const std::optional<double> b = LeadingNumber(right);
  // Numbers count only if both sides start with one: 10 is then above 9, whereas as text "10"
  // sorts before "9".
  const std::partial_ordering order = a && b ? *a <=> *b : left <=> right;
  // Equal sides satisfy >= and <= but not > or <.
  if (order == 0) return operation.ends_with('=');
  return (order < 0) == operation.starts_with('<');
}

}  // namespace

bool EvalCondition(std::string_view expression, const Json& context) {
  // The two-character operators stand before > and <; otherwise ">= 5" would split into ">" and "=
  // 5".
  static const Regex kComparison(R"(^(.+?)\s*(==|!=|>=|<=|>|<)\s*(.+)$)");
  // Split before it is filled, so that no value can bring in an operator of its own.
  const std::string written = Trim(expression);
  const auto parts = kComparison.Find(written);
  // Only emptiness counts here, so a plain "0" is true.
  if (!parts) return !Fill(written, context).empty();
  return Compare(Trim(Fill((*parts)[1], context)), (*parts)[2],
                 Unquote(Trim(Fill((*parts)[3], context))));
}

}  // namespace loom::corvane::flow
