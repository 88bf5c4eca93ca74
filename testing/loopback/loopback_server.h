#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/json/json.h"

namespace loom::test {

// Serves a router, which must outlive it, on a free port of a loopback address: "127.0.0.1" or
// "::1".
class ServedRouter {
 public:
  explicit ServedRouter(const http::Router& router, std::string host = "127.0.0.1");

  int port() const { return server_->port(); }
  // "http://127.0.0.1:<port>" and `path`.
  std::string url(std::string_view path = {}) const;
  std::string websocket_url(std::string_view path = {}) const;

 private:
  std::string authority_;
  std::unique_ptr<http::Server> server_;
};

struct SeenRequest {
  std::string method;
  std::string target;  // Path and query as received.
  std::string path;    // Decoded.
  http::Query query;
  http::Headers headers;
  std::string body;
  Json json;  // Of the body; null when it is none.
};

// What a stand-in answers: JSON with status 200, a fixed reply, or whatever a handler makes of the
// request. Handlers run on the server's threads.
class Answer {
 public:
  // NOLINTBEGIN(google-explicit-constructor): scripts read best without the wrapper's name.
  Answer(const Json& body);
  Answer(http::Reply reply, http::Headers headers = {});
  template <std::invocable<http::Request&> Handler>
  Answer(Handler handler) : handler_(std::move(handler)) {}
  // NOLINTEND(google-explicit-constructor)

  // Status 200 and each piece as a write of its own.
  static Answer Streamed(std::vector<std::string> pieces, std::string content_type = "text/plain");
  // An event stream with one unnamed event for each of `data`.
  static Answer Events(std::vector<std::string> data);
  // Nothing until the client gives up; with a `prelude`, status 200 and those bytes first.
  static Answer Hang(std::string prelude = {});

  Result<http::Reply> operator()(http::Request& request) const { return handler_(request); }

 private:
  http::Handler handler_;
};

// Stands in for an outside HTTP service: answers by script and records what it is asked. What is
// not scripted gets 404. Thread-safe.
//
//   LoopbackServer search;
//   search.On("POST /search", Json{{"hits", Json::Array()}});
//   search.Once("POST /search", http::TextReply(503, "busy"));
//   ...
//   EXPECT_EQ(search.Await(2, "/search")[1].json["q"], "tea");
//
// A pattern is a path with an optional method before it; a final "*" matches any rest.
class LoopbackServer {
 public:
  // On "127.0.0.1", or on "::1".
  explicit LoopbackServer(std::string host = "127.0.0.1");

  int port() const { return served_.port(); }
  std::string url(std::string_view path = {}) const { return served_.url(path); }
  std::string websocket_url(std::string_view path = {}) const {
    return served_.websocket_url(path);
  }

  // The standing answer. Of several that match, the newest holds.
  void On(std::string pattern, Answer answer);
  // An answer for one request. These come before the standing ones, in the order given.
  void Once(std::string pattern, Answer answer);

  // The matching requests so far, oldest first. A request is recorded before it is answered.
  std::vector<SeenRequest> Requests(std::string_view pattern = "*") const;
  // The same once there are at least `count`; ends the test when they do not come.
  std::vector<SeenRequest> Await(size_t count = 1, std::string_view pattern = "*") const;

 private:
  struct Rule {
    std::string pattern;
    Answer answer;
  };

  const http::Router& RouteEverything();
  Answer Record(SeenRequest request);

  mutable std::mutex mutex_;
  std::vector<Rule> standing_;  // Newest first.
  std::vector<Rule> single_;
  std::vector<SeenRequest> requests_;
  http::Router router_;
  ServedRouter served_;
};

}  // namespace loom::test
