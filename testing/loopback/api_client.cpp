/*
 * Builds requests from a path and optional JSON, sends them to one base URL and takes the JSON
 * envelope of the answer apart. Plain calls pass through Prepare and then SendPrepared. Event
 * streams and WebSockets share only Prepare, so they carry the same headers and signature. With
 * and SignedBy change a copy and leave the client they are called on as it was.
 */
#include "testing/loopback/api_client.h"

#include <ostream>
#include <stdexcept>
#include <utility>

#include "base/core/text.h"
#include "testing/basics/assertions.h"

namespace loom::test {
namespace {

constexpr Duration kPatience = 60s;

http::ClientRequest Call(std::string method, std::string_view path, const Json& body = {}) {
  if (body.IsNull()) return {.method = std::move(method), .url = std::string(path)};
  return http::JsonRequest(std::move(method), std::string(path), body.Encode());
}

}  // namespace

// Only the envelope's code decides, not the HTTP status: a 200 with code 5 throws, and so does a
// body without a code, which counts as -1.
Json ApiAnswer::Ok() const {
  if (code == 0) return data;
  throw std::runtime_error(fmt::format("the call failed: HTTP {} {}", status, body));
}

std::string ApiAnswer::Summary() const { return fmt::format("{} {} {}", status, code, message); }

void PrintTo(const ApiAnswer& answer, std::ostream* out) {
  *out << "HTTP " << answer.status << ' ' << answer.body;
}

std::vector<std::string> Pluck(const Json& list, std::string_view key) {
  std::vector<std::string> values;
  for (const Json& item : list.items()) values.push_back(item[key].LenientString());
  return values;
}

ApiClient::ApiClient(std::string base_url, Signer signer)
    : base_url_(std::move(base_url)),
      signer_(std::move(signer)),
      client_({.timeout = kPatience, .max_redirects = 0}) {}

ApiClient ApiClient::With(std::string_view name, std::string_view value) const {
  ApiClient copy = *this;
  copy.headers_.Set(name, value);
  return copy;
}

ApiClient ApiClient::SignedBy(Signer signer) const {
  ApiClient copy = *this;
  // An empty signer turns signing off, because Prepare tests it before the call.
  copy.signer_ = std::move(signer);
  return copy;
}

ApiAnswer ApiClient::Get(std::string_view path) const { return Send(Call("GET", path)); }

ApiAnswer ApiClient::Post(std::string_view path, const Json& body) const {
  return Send(Call("POST", path, body));
}

ApiAnswer ApiClient::Put(std::string_view path, const Json& body) const {
  return Send(Call("PUT", path, body));
}

ApiAnswer ApiClient::Patch(std::string_view path, const Json& body) const {
  return Send(Call("PATCH", path, body));
}

ApiAnswer ApiClient::Delete(std::string_view path, const Json& body) const {
  return Send(Call("DELETE", path, body));
}

ApiAnswer ApiClient::Upload(std::string_view path, const http::MultipartBody& form) const {
  return Send(form.PostTo(std::string(path)));
}

ApiAnswer ApiClient::Send(http::ClientRequest request) const {
  return SendPrepared(Prepare(std::move(request)));
}

EventReader ApiClient::GetEvents(std::string_view path) const {
  return OpenEvents(Call("GET", path));
}

EventReader ApiClient::PostEvents(std::string_view path, const Json& body) const {
  return OpenEvents(Call("POST", path, body));
}

EventReader ApiClient::OpenEvents(http::ClientRequest request) const {
  // The HTTP status is not checked here, so a refused request still gives a reader, whose status()
  // tells.
  return EventReader(MUST(client_.Open(Context::Background(), Prepare(std::move(request)))));
}

SocketPeer ApiClient::Connect(std::string_view path) const {
  const http::ClientRequest request = Prepare(Call("GET", path));
  return {"ws" + TrimPrefix(request.url, "http"), request.headers};
}

http::ClientRequest ApiClient::Prepare(http::ClientRequest request) const {
  // Prepare a request only once, since a second pass would put the base URL in front again. To
  // repeat a prepared request, hand it to SendPrepared.
  request.url.insert(0, base_url_);
  for (const auto& [name, value] : headers_) {
    // A header that the request already has wins over the client's own.
    if (!request.headers.Has(name)) request.headers.Set(name, value);
  }
  // The signer runs last so that it sees the final URL and all headers; a header added before this
  // point is covered, one added later is not.
  if (signer_) signer_(request);
  return request;
}

ApiAnswer ApiClient::SendPrepared(http::ClientRequest request) const {
  http::ClientResponse response = MUST(client_.Do(Context::Background(), std::move(request)));
  // Parsed before the body is moved out below. A body such as "busy" gives null here, and the code
  // then falls back to -1.
  const Json json = Json::ParseOrNull(response.body);
  return {.status = response.status,
          .code = static_cast<int>(json["code"].Int(-1)),
          .message = json["message"].String(),
          .data = json["data"],
          .json = json,
          .body = std::move(response.body),
          .headers = std::move(response.headers)};
}

}  // namespace loom::test
