#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client/client.h"
#include "base/json/json.h"
#include "testing/loopback/event_reader.h"
#include "testing/loopback/socket_peer.h"

namespace loom::test {

// An answer with its envelope taken apart.
struct ApiAnswer {
  int status = 0;
  int code = -1;  // -1 without an envelope.
  std::string message;
  Json data;
  Json json;  // The whole body; null when it is no JSON.
  std::string body;
  http::Headers headers;

  // The data of a success; anything else ends the test: api.Post("/tasks", task).Ok()["id"].
  Json Ok() const;
  // "<status> <code> <message>", so that one comparison checks a refusal.
  std::string Summary() const;
};

void PrintTo(const ApiAnswer& answer, std::ostream* out);

// One member of every item of a list, as text: Pluck(page["list"], "title").
std::vector<std::string> Pluck(const Json& list, std::string_view key);

// Calls one server's API. A request that gets no answer ends the test; redirects are not followed.
// Cheap to copy and thread-safe.
class ApiClient {
 public:
  // Has the last word on every request, to sign it.
  using Signer = std::function<void(http::ClientRequest&)>;

  // Paths are appended to `base_url`.
  explicit ApiClient(std::string base_url, Signer signer = {});

  // A client that also sends this header.
  ApiClient With(std::string_view name, std::string_view value) const;
  // A client with another signer, or none.
  ApiClient SignedBy(Signer signer) const;

  // A null body is not sent.
  ApiAnswer Get(std::string_view path) const;
  ApiAnswer Post(std::string_view path, const Json& body = {}) const;
  ApiAnswer Put(std::string_view path, const Json& body = {}) const;
  ApiAnswer Patch(std::string_view path, const Json& body = {}) const;
  ApiAnswer Delete(std::string_view path, const Json& body = {}) const;
  ApiAnswer Upload(std::string_view path, const http::MultipartBody& form) const;
  // For any other request; its `url` is a path.
  ApiAnswer Send(http::ClientRequest request) const;

  EventReader GetEvents(std::string_view path) const;
  EventReader PostEvents(std::string_view path, const Json& body = {}) const;
  SocketPeer Connect(std::string_view path) const;

  // The two halves of Send, for tampering with a signed request or repeating it.
  http::ClientRequest Prepare(http::ClientRequest request) const;
  ApiAnswer SendPrepared(http::ClientRequest request) const;

 private:
  EventReader OpenEvents(http::ClientRequest request) const;

  std::string base_url_;
  Signer signer_;
  http::Headers headers_;
  http::Client client_;
};

}  // namespace loom::test
