#include "corvane/tools/arguments/arguments.h"

#include <cmath>

#include "base/core/number.h"
#include "corvane/tools/workspace/run_scope.h"

namespace loom::corvane::tools {
namespace {

constexpr Duration kDefaultTimeout = 30s;
constexpr double kSmallestWithExponent = 1e21;

}  // namespace

Result<Json> ParseAutoOpsArgs(std::string_view text) {
  return Json(TRY(json::Decode<JsonMap>(text), "parse arguments"));
}

std::string ArgText(const Json& value) {
  if (value.IsNull()) return "<nil>";
  if (!value.IsNumber()) return value.LenientString();
  const double number = value.Double();
  return std::abs(number) < kSmallestWithExponent ? FormatDecimal(number) : FormatFloat(number);
}

std::string GetArgString(const Json& arguments, std::string_view key) {
  const Json* value = arguments.Find(key);
  return value ? ArgText(*value) : "";
}

Result<std::string> RequiredArg(const Json& arguments, std::string_view key) {
  std::string text = arguments[key].String();
  if (text.empty()) return Errorf("{} is required", key);
  return text;
}

Duration TimeoutArg(const Json& arguments) {
  const double seconds = std::trunc(arguments["timeout"].Double());
  return seconds > 0 ? Seconds(seconds) : kDefaultTimeout;
}

Result<std::string> ScopedProjectID(const Context& ctx, const Json& arguments) {
  return ResolveScopedProjectID(ctx, GetArgString(arguments, "project_id"));
}

}  // namespace loom::corvane::tools
