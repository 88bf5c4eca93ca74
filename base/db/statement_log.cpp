#include "base/db/statement_log.h"

#include <cstdio>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::db {
namespace {

constexpr size_t kMaxStatementBytes = 2000;

// The database quotes a value that it cannot convert.
std::string WithoutValues(std::string message, const Statement& statement) {
  for (const Value* parameter : statement.parameters) {
    // One longer than the message cannot be quoted in it whole, and is not copied to find out.
    const auto* text = std::get_if<std::string>(&parameter->variant());
    if (text && text->size() > message.size()) continue;
    // A text written as it is sent is not made again to be shown.
    if (std::holds_alternative<TextPieces>(parameter->variant())) continue;
    message = ReplaceAll(message, '"' + RepairUtf8(ToText(*parameter)) + '"', "?");
  }
  return message;
}

}  // namespace

void PrintStatementLine(std::string_view line) {
  const std::string text = fmt::format("{} {}\n", SystemClock().Now().Rfc3339(), line);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void LogStatement(const Options& options, const Statement& statement, const Result<Rows>& outcome,
                  Duration elapsed) {
  if (outcome && elapsed <= options.slow_statement) return;
  options.statement_log(fmt::format(
      "sql [{:.1f}ms] {}: {}", std::chrono::duration<double, std::milli>(elapsed).count(),
      outcome ? "slow statement" : WithoutValues(outcome.error().text(), statement),
      CutBytes(statement.text, kMaxStatementBytes)));
}

}  // namespace loom::db
