#include "base/http/client/message.h"

#include <utility>

#include <fmt/format.h>

#include "base/crypto/random.h"

namespace loom::http {
namespace {

constexpr size_t kBoundaryBytes = 24;

ClientRequest WithBody(std::string method, std::string url, std::string content_type,
                       std::string body) {
  return {.method = std::move(method),
          .url = std::move(url),
          .headers = {{"Content-Type", std::move(content_type)}},
          .body = std::move(body)};
}

// A parameter of a part's head, in quotes that no name can break out of.
std::string QuotedParameter(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c == '\r' || c == '\n' ? ' ' : c;
  }
  return quoted + '"';
}

}  // namespace

ClientRequest ClientRequest::With(std::string_view name, std::string_view value) && {
  headers.Set(name, value);
  return std::move(*this);
}

ClientRequest GetRequest(std::string url) { return {.url = std::move(url)}; }

ClientRequest JsonRequest(std::string method, std::string url, std::string encoded) {
  return WithBody(std::move(method), std::move(url), "application/json", std::move(encoded));
}

ClientRequest PostJson(std::string url, std::string encoded) {
  return JsonRequest("POST", std::move(url), std::move(encoded));
}

ClientRequest PostJson(std::string url, std::shared_ptr<ByteSource> encoded) {
  ClientRequest request = PostJson(std::move(url), std::string());
  request.streamed_body = std::move(encoded);
  return request;
}

ClientRequest PostForm(std::string url, const Query& form) {
  return WithBody("POST", std::move(url), "application/x-www-form-urlencoded", form.Encode());
}

MultipartBody::MultipartBody() : boundary_(crypto::RandomHex(kBoundaryBytes)) {}

MultipartBody& MultipartBody::AddField(std::string_view name, std::string_view value) {
  AddPart("name=" + QuotedParameter(name), value);
  return *this;
}

MultipartBody& MultipartBody::AddFile(std::string_view name, std::string_view file_name,
                                      std::string_view content, std::string_view content_type) {
  AddPart(fmt::format("name={}; filename={}\r\nContent-Type: {}", QuotedParameter(name),
                      QuotedParameter(file_name), content_type),
          content);
  return *this;
}

void MultipartBody::AddPart(std::string_view head, std::string_view content) {
  parts_ += fmt::format("--{}\r\nContent-Disposition: form-data; {}\r\n\r\n", boundary_, head);
  parts_.append(content).append("\r\n");
}

ClientRequest MultipartBody::PostTo(std::string url) const {
  return WithBody("POST", std::move(url), "multipart/form-data; boundary=" + boundary_,
                  parts_ + "--" + boundary_ + "--\r\n");
}

}  // namespace loom::http
