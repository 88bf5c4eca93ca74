/*
 * Joins the address of a service, adds the key to each request and opens the exchange. Both Post
 * overloads end in Send and leave the status alone; a caller passes the answer to RequireOk before
 * it reads the body as a stream.
 */
#include "corvane/llm/providers/endpoint.h"

#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::llm {
namespace {

constexpr int kStatusOk = 200;
constexpr size_t kMaxErrorBody = 4096;

}  // namespace

Endpoint::Endpoint(std::string_view base_url, std::string_view path, std::string api_key,
                   Duration timeout)
    : url_(TrimRight(base_url, "/").append(path)),
      api_key_(std::move(api_key)),
      client_({.timeout = timeout}) {}

Result<http::ResponseStream> Endpoint::Post(const Context& ctx, std::string body) const {
  return Send(ctx, http::PostJson(url_, std::move(body)));
}

Result<http::ResponseStream> Endpoint::Post(const Context& ctx,
                                            std::shared_ptr<ByteSource> body) const {
  return Send(ctx, http::PostJson(url_, std::move(body)));
}

Result<http::ResponseStream> Endpoint::Send(const Context& ctx, http::ClientRequest request) const {
  return client_.Open(ctx, std::move(request)
                               .With("Accept", "application/json")
                               .With("Authorization", "Bearer " + api_key_));
}

Result<void> RequireOk(http::ResponseStream& answer, std::string_view service) {
  // Other 2xx statuses fail as well.
  if (answer.status == kStatusOk) return {};
  // Reading consumes the start of the body. The cut at 4,096 bytes may split a character, hence
  // the repair, and a failed read still reports the status, with an empty text.
  return Errorf("{} API returned status {}: {}", service, answer.status,
                RepairUtf8(answer.ReadUpTo(kMaxErrorBody).value_or(""), ""));
}

}  // namespace loom::corvane::llm
