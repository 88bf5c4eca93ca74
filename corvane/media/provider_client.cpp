/*
 * Sends requests to a generation service and returns the raw body, which the header's templates
 * decode. Post and Get log the request before Send adds the bearer key, so the key is not in those
 * log lines. Send turns a failed connection, a failed read or a non-OK status into an error.
 */
#include "corvane/media/provider_client.h"

#include "base/core/text.h"
#include "base/http/wire/escape.h"
#include "base/http/wire/status_line.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::media {
namespace {

// An answer may carry fifteen large images as Base64.
constexpr size_t kMaxAnswerBytes = size_t{512} << 20;

}  // namespace

// Paths begin with a slash, so trailing ones are cut from the base to avoid a double slash.
ProviderClient::ProviderClient(std::string name, std::string_view base_url, std::string api_key)
    : name_(std::move(name)), base_url_(TrimRight(base_url, "/")), api_key_(std::move(api_key)) {}

Result<void> ProviderClient::RequireKey() const {
  if (has_key()) return {};
  return AppErrorf(kErrValidation, "媒体生成未配置：{} API key 缺失", name_);
}

Result<std::string> ProviderClient::Post(const Context& ctx, std::string_view path,
                                         const Json& body) const {
  http::ClientRequest request = http::PostJson(base_url_ + std::string(path), body.Encode());
  log::Debug("media POST request", {{"url", request.url}, {"body_size", request.body.size()}});
  return Send(ctx, std::move(request));
}

Result<std::string> ProviderClient::Get(const Context& ctx, std::string_view path,
                                        std::string_view task_id) const {
  // Unescaped, an id such as "a/b" would add a segment and address another resource.
  const std::string url = fmt::format("{}{}/{}", base_url_, path, http::PathEscape(task_id));
  log::Debug("media GET request", {{"url", url}});
  return Send(ctx, http::GetRequest(url));
}

Result<std::string> ProviderClient::Send(const Context& ctx, http::ClientRequest request) const {
  // Copied because the request is moved into Open, while the error messages still need both.
  const std::string method = request.method;
  const std::string url = request.url;
  request.headers.Set("Authorization", "Bearer " + api_key_);
  http::ResponseStream answer =
      TRY(client_.Open(ctx, std::move(request)), "{} request failed", method);
  // Read before the status is checked, since the body of a refusal goes into the error.
  std::string body = TRY(answer.ReadAll(kMaxAnswerBytes), "read response body failed");
  if (answer.ok()) return body;
  return Errorf("API {} returned status {}: {}", url, http::StatusLine(answer.status), body);
}

}  // namespace loom::corvane::media
