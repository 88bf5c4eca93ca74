/*
 * Runs real HTTP servers on loopback, either for a given router or for scripted answers. With a
 * script, every request reaches the router's fallback, which records it and picks an Answer under
 * the mutex, then runs that answer after the mutex is released. The test's thread adds rules and
 * reads the recorded requests under the same mutex.
 */
#include "testing/loopback/loopback_server.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/http/stream.h"
#include "testing/basics/assertions.h"

namespace loom::test {
namespace {

bool Matches(std::string_view pattern, const SeenRequest& request) {
  // A blank before the first slash sets off a method: in "POST /search" it is at 4 and the slash
  // at 5. In "/a b" the blank belongs to the path, and "*" has neither, so it matches any method.
  if (const size_t blank = pattern.find(' '); blank < pattern.find('/')) {
    if (pattern.substr(0, blank) != request.method) return false;
    pattern.remove_prefix(blank + 1);
  }
  if (!pattern.ends_with('*')) return request.path == pattern;
  return request.path.starts_with(pattern.substr(0, pattern.size() - 1));
}

}  // namespace

// An IPv6 address needs brackets in a URL, so "::1" becomes "[::1]". The authority is declared
// before the server and so reads the host before it is moved away.
ServedRouter::ServedRouter(const http::Router& router, std::string host)
    : authority_(host.contains(':') ? "[" + host + "]" : host),
      server_(MUST(http::Server::Start(router, {.host = std::move(host)}))) {}

std::string ServedRouter::url(std::string_view path) const {
  return fmt::format("http://{}:{}{}", authority_, port(), path);
}

std::string ServedRouter::websocket_url(std::string_view path) const {
  return fmt::format("ws://{}:{}{}", authority_, port(), path);
}

Answer::Answer(const Json& body) : Answer(http::JsonReply(http::kStatusOk, body)) {}

// The handler returns a copy of the reply at each call, so one standing answer can serve many
// requests.
Answer::Answer(http::Reply reply, http::Headers headers)
    : handler_([reply = std::move(reply), headers = std::move(headers)](http::Request& request) {
        request.reply_headers() = headers;
        return reply;
      }) {}

Answer Answer::Streamed(std::vector<std::string> pieces, std::string content_type) {
  // Captures copies, since the handler runs long after the parameters are gone.
  return [=](http::Request& request) -> Result<http::Reply> {
    request.reply_headers().Set("Content-Type", content_type);
    http::ReplyStream stream(request, http::kStatusOk);
    for (const std::string& piece : pieces) TRY(stream.Write(piece));
    return stream.Finish();
  };
}

Answer Answer::Events(std::vector<std::string> data) {
  // Each string must be a single line, as the prefix is put only once: "x" becomes "data: x" and a
  // blank line.
  for (std::string& event : data) event = fmt::format("data: {}\n\n", event);
  return Streamed(std::move(data), "text/event-stream");
}

Answer Answer::Hang(std::string prelude) {
  return [=](http::Request& request) -> Result<http::Reply> {
    // Without a prelude not even the status goes out.
    if (!prelude.empty()) TRY(http::ReplyStream(request, http::kStatusOk).Write(prelude));
    // Holds the handler until the request's context ends, then reports that context's error.
    request.context().Wait();
    return request.context().Check().error();
  };
}

// The server is the last member, so the mutex, the rules and the router exist before the first
// request can come and outlive the server at destruction. The fallback is set before the server
// starts.
LoopbackServer::LoopbackServer(std::string host) : served_(RouteEverything(), std::move(host)) {}

const http::Router& LoopbackServer::RouteEverything() {
  router_.SetFallback([this](http::Request& request) -> Result<http::Reply> {
    const std::string_view body = TRY(request.Body());
    const Answer answer = Record({.method = request.method(),
                                  .target = request.target(),
                                  .path = request.path(),
                                  .query = request.query(),
                                  .headers = request.headers(),
                                  .body = std::string(body),
                                  .json = Json::ParseOrNull(body)});
    // Runs without the mutex, so an answer that hangs does not block other requests or the test's
    // own calls.
    return answer(request);
  });
  return router_;
}

void LoopbackServer::On(std::string pattern, Answer answer) {
  const std::lock_guard lock(mutex_);
  standing_.insert(standing_.begin(), Rule{std::move(pattern), std::move(answer)});
}

void LoopbackServer::Once(std::string pattern, Answer answer) {
  const std::lock_guard lock(mutex_);
  single_.push_back({std::move(pattern), std::move(answer)});
}

Answer LoopbackServer::Record(SeenRequest request) {
  const std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  const auto applies = [this](const Rule& rule) { return Matches(rule.pattern, requests_.back()); };
  if (const auto rule = std::ranges::find_if(single_, applies); rule != single_.end()) {
    // Taken out and erased under the lock, so two simultaneous requests cannot both get it.
    Answer answer = std::move(rule->answer);
    single_.erase(rule);
    return answer;
  }
  const auto rule = std::ranges::find_if(standing_, applies);
  return rule != standing_.end() ? rule->answer : Answer(http::PageNotFound());
}

std::vector<SeenRequest> LoopbackServer::Requests(std::string_view pattern) const {
  const std::lock_guard lock(mutex_);
  std::vector<SeenRequest> matching;
  std::ranges::copy_if(requests_, std::back_inserter(matching),
                       [&](const SeenRequest& request) { return Matches(pattern, request); });
  return matching;
}

std::vector<SeenRequest> LoopbackServer::Await(size_t count, std::string_view pattern) const {
  // Requests takes the lock anew for each check, which lets the server record in between. Recorded
  // requests are never removed, so the second call still finds enough.
  if (Eventually([&] { return Requests(pattern).size() >= count; })) return Requests(pattern);
  throw std::runtime_error(
      fmt::format("{} of {} requests came for {}", Requests(pattern).size(), count, pattern));
}

}  // namespace loom::test
