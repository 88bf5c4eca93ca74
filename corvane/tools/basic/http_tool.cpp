/*
 * Gives models a tool that sends one HTTP request and answers with the status and the start of the
 * body. The handler parses the argument text, turns it into a request, opens it through a client
 * made for that call, and reads the response to its end while keeping a bounded prefix. Calls
 * share no state but the address guard that the handler holds.
 */
#include "base/core/text.h"
#include "base/http/client/client.h"
#include "base/http/client/errors.h"
#include "base/http/status_text.h"
#include "corvane/llm/tool_schema.h"
#include "corvane/tools/arguments/arguments.h"
#include "corvane/tools/basic/basic_tools.h"
#include "corvane/tools/basic/shown_output.h"

namespace loom::corvane::tools {
namespace {

using llm::Param;

constexpr size_t kBodyBytes = 8000;

// "x-api-KEY" as "X-Api-Key".
std::string CanonicalHeaderName(std::string_view name) {
  std::vector<std::string> words = Split(ToLower(name), "-");
  for (std::string& word : words) {
    // Empty words, as in "x--id", are skipped, so that word[0] is not read from them and Join puts
    // the same dashes back.
    if (!word.empty() && IsAsciiLetter(word[0])) word.replace(0, 1, ToUpper(word.substr(0, 1)));
  }
  return Join(words, "-");
}

Result<http::ClientRequest> RequestOf(const Json& arguments) {
  http::ClientRequest request{
      .method = ToUpper(FirstNonEmpty({arguments["method"].String(), "GET"})),
      .url = TRY(RequiredArg(arguments, "url")),
      .body = arguments["body"].String()};
  for (const auto& [name, value] : arguments["headers"].members()) {
    // Names are made canonical before Set, so "x-id" and "X-ID" reach it as the same "X-Id".
    request.headers.Set(CanonicalHeaderName(name), ArgText(value));
  }
  return request;
}

// Keeps the beginning and only counts the rest.
Result<os::Capture> ReadBody(http::ResponseStream& response) {
  os::Capture body;
  for (;;) {
    const std::string piece = TRY(response.Read());
    if (piece.empty()) return body;
    // The text stops at 8000 + 3 = 8003 bytes, so the subtraction cannot wrap below zero. Two
    // pieces of 5000 bytes keep 5000 and then 3003, while total_bytes reaches 10000; later pieces
    // add only to the count.
    body.text.append(piece, 0, KeptFor(kBodyBytes) - body.text.size());
    body.total_bytes += piece.size();
  }
}

Result<std::string> HttpRequest(const Context& ctx, std::string_view text,
                                const http::AddressGuard& guard) {
  const Json arguments = TRY(llm::ParseToolCallArguments(text));
  const http::Client client({.timeout = TimeoutArg(arguments), .address_guard = guard});
  // A failure in RequestOf, such as a missing url, returns before Open and gets neither prefix.
  auto response = TRY_OR(
      client.Open(ctx, TRY(RequestOf(arguments))),
      error.Is(http::kErrUnsendable) ? error.Wrap("create request") : error.Wrap("http request"));
  const os::Capture body = TRY(ReadBody(response), "read response");
  return fmt::format("Status: {0} {0} {1}\n---\n{2}", response.status,
                     http::StatusText(response.status), ShownOutput(body, kBodyBytes, "响应截断"));
}

}  // namespace

void RegisterHTTPTools(llm::ToolRegistry& registry, http::AddressGuard guard) {
  registry.Register(
      "http_request", "发起 HTTP 请求。返回状态码和响应体（截断到8000字符）。默认超时30秒。",
      llm::Schema({Param::String("method", "HTTP 方法 (GET/POST/PUT/DELETE/PATCH)").Required(),
                   Param::String("url", "请求 URL").Required(),
                   Param::Object("headers", "请求头 (key-value)"),
                   Param::String("body", "请求体（POST/PUT 时使用）"),
                   Param::Integer("timeout", "超时秒数（默认30）")}),
      [guard = std::move(guard)](const Context& ctx, std::string_view arguments) {
        return HttpRequest(ctx, arguments, guard);
      });
}

}  // namespace loom::corvane::tools
