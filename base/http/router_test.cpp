/*
 * Checks routing, middleware order, the wording of answers, streamed lists and the choice of
 * client address. Most tests bind small handlers on a router, serve it on loopback and compare
 * whole bodies, so the order of JSON members matters too. Handlers capture test locals by
 * reference, which works because those locals outlive the server. Status mapping and client
 * addresses are tested by direct calls.
 */
#include "base/http/router.h"

#include "base/http/client_address.h"
#include "base/http/stream.h"
#include "testing/basics/assertions.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::http {
namespace {

// Answers with `name` and the parameters that the tests' routes use.
Handler Named(std::string name) {
  // A parameter that the route lacks reads as empty, so "history |" shows that the literal route
  // matched and "one 7|" that id was bound.
  return [name](Request& request) {
    return TextReply(kStatusOk,
                     fmt::format("{} {}|{}", name, request.Param("id"), request.Param("rest")));
  };
}

TEST(RouterTest, TriesLiteralsFirstAndBacktracks) {
  Router router;
  const Routes api = router.Root().Group("/api");
  api.Get("/backup/:id", Named("one"));
  api.Get("/backup/history", Named("history"));
  api.Get("/backup/:id/verify", Named("verify"));
  api.Get("/backup/:id/docs/*rest", Named("docs"));
  api.Any("/any/*rest", Named("any"));
  const test::ServedRouter served(router);
  const test::ApiClient client(served.url("/api"));

  // For "/backup/history/verify" the literal "history" has nothing below it, so the search goes
  // back and takes "history" as the id. The rest keeps its leading slash and may be just "/". An
  // empty segment never fills a parameter, and escaped bytes arrive decoded.
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/backup/history", "history |"},
           {"/backup/7?x=1", "one 7|"},
           {"/backup/%E4%B8%AD", "one 中|"},
           {"/backup/history/verify", "verify history|"},
           {"/backup/7/docs/a/b.md", "docs 7|/a/b.md"},
           {"/backup/7/docs/", "docs 7|/"},
           {"/backup//verify", "404 page not found"},
           {"/backup/7/other", "404 page not found"}}) {
    EXPECT_EQ(client.Get(path).body, expected) << path;
  }
  EXPECT_EQ(client.Patch("/any/x").body, "any |/x");
  // The path is bound for GET only, which counts as unknown rather than as a wrong method.
  EXPECT_EQ(client.Post("/backup/history").status, kStatusNotFound);

  const auto moved = client.Get("/backup/7/?x=1");
  EXPECT_EQ(moved.status, kStatusMovedPermanently);
  EXPECT_EQ(moved.headers.Get("Location"), "/api/backup/7?x=1");
  // "*rest" needs at least a slash, so "/any" itself has no route and is sent to "/any/". Being a
  // POST, it gets the temporary status.
  EXPECT_EQ(client.Post("/any").status, kStatusTemporaryRedirect);
  // Another parameter name does not make another route: this is "/backup/:id" again.
  EXPECT_THROW(api.Get("/backup/:other", Named("again")), std::logic_error);
}

TEST(RouterTest, MiddlewareRunsInOrderAndMayEndTheChain) {
  const auto trace = [](std::string name) -> Middleware {
    return [name](Request& request, const Next& next) -> Result<Reply> {
      // The header is added before the step decides whether to stop, so a step that ends the chain
      // is still in the trace.
      request.reply_headers().Add("Trace", name);
      if (request.Query("stop") == name) return AppError(3000, "stopped");
      return next(request);
    };
  };
  Router router;
  router.Use(trace("global"));
  // The empty path binds the prefix "/a" itself. Steps run in the order they were added, after
  // those of the router.
  router.Root().With(trace("outer")).Group("/a").With(trace("inner")).Get("", Named("a"));
  router.SetFallback(Named("fallback"));
  const test::ServedRouter served(router);
  const test::ApiClient client(served.url());

  EXPECT_THAT(client.Get("/a").headers.GetAll("Trace"),
              testing::ElementsAre("global", "outer", "inner"));
  const auto stopped = client.Get("/a?stop=outer");
  EXPECT_EQ(stopped.Summary(), "403 3000 stopped");
  // "inner" is missing because "outer" answered without calling next, while the headers already
  // set are still sent.
  EXPECT_THAT(stopped.headers.GetAll("Trace"), testing::ElementsAre("global", "outer"));
  const auto unknown = client.Get("/b");
  EXPECT_EQ(unknown.body, "fallback |");
  // An unknown path runs the router's own middleware but none that belongs to a route.
  EXPECT_THAT(unknown.headers.GetAll("Trace"), testing::ElementsAre("global"));
}

// Serves the result from a router of its own and returns the status and body as one string.
std::string Answered(const Result<Reply>& result, Envelope envelope = {}) {
  Router router(envelope);
  router.Root().Get("/", [&](Request&) { return result; });
  const test::ServedRouter served(router);
  const auto answer = test::ApiClient(served.url()).Get("/");
  return fmt::format("{} {}", answer.status, answer.body);
}

TEST(EnvelopeTest, WordsSuccessesAndFailures) {
  EXPECT_EQ(Answered(Ok()), R"(200 {"code":0,"message":"success"})");
  // An empty list still appears as data, whereas Ok() without a value leaves the member out.
  EXPECT_EQ(Answered(Ok(std::vector<int>())), R"(200 {"code":0,"message":"success","data":[]})");
  EXPECT_EQ(
      Answered(Page(std::vector{1}, 9, 2, 1)),
      R"(200 {"code":0,"message":"success","data":{"list":[1],"total":9,"page":2,"per_page":1}})");

  // Answered directly, the error shows only its message and keeps the cause back. Once wrapped, it
  // shows the whole chain, and the option below decides whether code 4000 survives or becomes 5000
  // with status 500.
  const Error missing = AppError(4000, "gone", Errorf("cause"));
  EXPECT_EQ(Answered(missing), R"(404 {"code":4000,"message":"gone"})");
  EXPECT_EQ(Answered(missing.Wrap("load")),
            R"(404 {"code":4000,"message":"load: [4000] gone: cause"})");
  EXPECT_EQ(Answered(missing.Wrap("load"), {.wrapped_errors_keep_code = false}),
            R"(500 {"code":5000,"message":"load: [4000] gone: cause"})");
  EXPECT_EQ(Answered(Errorf("boom")), R"(500 {"code":5000,"message":"boom"})");

  // An exception goes before the rule for its range: 1004 gives 429 while its neighbour 1003 gives
  // 400.
  constexpr StatusException kExceptions[] = {{1004, 429}};
  const Envelope envelope{.status_exceptions = kExceptions};
  // The samples sit at the edges of the ranges: 2999 still gives 401 and 3000 already 403. Codes
  // outside the known ranges, such as -1, 999 and 6001, give 500.
  for (const auto [code, status] : std::initializer_list<StatusException>{{0, 200},
                                                                          {-1, 500},
                                                                          {999, 500},
                                                                          {1003, 400},
                                                                          {1004, 429},
                                                                          {2999, 401},
                                                                          {3000, 403},
                                                                          {4999, 404},
                                                                          {6001, 500}}) {
    EXPECT_EQ(envelope.StatusOf(code), status) << code;
  }
}

// An error that ends an event stream is shown to the client as an answer's would be.
TEST(EnvelopeTest, AStreamsErrorFrameShowsWhatAnAnswerWould) {
  // This prefix is cut from paths in shown errors, so "/srv/engine/data/q.sql" reads "data/q.sql".
  // The SQLSTATE note disappears as well.
  Router router({.shown_from = {"/srv/engine"}});
  constexpr std::string_view kFailure =
      "query failed: ERROR: relation \"t\" does not exist (SQLSTATE 42P01)\nat /srv/engine/data/q.sql";
  router.Root().Get("/ask", [&](Request& request) {
    EventStream events(request);
    events.SendError(kFailure);
    // The handler builds this frame itself, so it passes the text through Shown before relaying
    // it.
    events.Relay(fmt::format("event: error\ndata: {}\n\n", events.Shown("open /srv/engine/x")))
        .value();
    return events.Finish();
  });
  router.Root().Get("/fail", [&](Request&) -> Result<Reply> { return Errorf("{}", kFailure); });
  const test::ServedRouter served(router);
  const test::ApiClient client(served.url());
  EXPECT_EQ(client.Get("/ask").body,
            "event: error\ndata: {\"error\":\"query failed: ERROR: relation \\\"t\\\" does not "
            "exist\\nat data/q.sql\"}\n\nevent: error\ndata: open x\n\n");
  EXPECT_EQ(client.Get("/fail").body,
            "{\"code\":5000,\"message\":\"query failed: ERROR: relation \\\"t\\\" does not "
            "exist\\nat data/q.sql\"}");
}

TEST(PageStreamTest, LeavesOutItemsGoneMeanwhileAndCountsWhatItWrote) {
  // Item 2 is gone by the time it is read.
  const auto read = [](int id) -> Result<std::optional<Json>> {
    // An empty optional means the item is gone, which is no error: the stream goes on with the
    // next.
    if (id == 2) return std::nullopt;
    return Json({{"id", id}});
  };
  const std::vector<int> ids = {1, 2, 3};
  Router router;
  router.Root().Get("/given", [&](Request& request) {
    // The total is fixed before any item is read, so it stays 3 although only two items are
    // written.
    PageStream answer(request, std::ssize(ids), 1, 20);
    return answer.AddEach(ids, read);
  });
  router.Root().Get("/counted", [&](Request& request) {
    // Here the total follows the list and counts the items written, 2 of the 3 ids.
    auto answer = PageStream::Counted(request);
    return answer.AddEach(ids, read);
  });
  router.Root().Get("/counted-paged", [&](Request& request) {
    // The extra members are written after the total, and page and per_page do not change what is
    // counted.
    auto answer = PageStream::Counted(request, {{"page", 2}, {"per_page", 20}});
    return answer.AddEach(ids, read);
  });
  router.Root().Get("/none", [&](Request& request) {
    auto answer = PageStream::Counted(request);
    return answer.AddEach(std::vector<int>(), read);
  });
  const test::ServedRouter served(router);
  const test::ApiClient client(served.url());
  const std::string ok = R"({"code":0,"message":"success","data":)";
  EXPECT_EQ(client.Get("/given").body,
            ok + R"({"list":[{"id":1},{"id":3}],"total":3,"page":1,"per_page":20}})");
  EXPECT_EQ(client.Get("/counted").body, ok + R"({"list":[{"id":1},{"id":3}],"total":2}})");
  EXPECT_EQ(client.Get("/counted-paged").body,
            ok + R"({"list":[{"id":1},{"id":3}],"total":2,"page":2,"per_page":20}})");
  EXPECT_EQ(client.Get("/none").body, ok + R"({"list":[],"total":0}})");
}

TEST(ClientAddressTest, BelievesOnlyWhatALoopbackProxyAppended) {
  // Sends both headers, so the cases also show that X-Real-IP is not consulted when
  // X-Forwarded-For is present.
  const auto forwarded = [](std::string hops) {
    return Headers{{"X-Forwarded-For", std::move(hops)}, {"X-Real-IP", "7.7.7.7"}};
  };
  // The peer is not loopback, so its headers are ignored and its own address is the answer.
  EXPECT_EQ(ClientAddress("9.9.9.9", forwarded("1.1.1.1")), "9.9.9.9");
  // The list is read from the right: the loopback hop is passed over and the next one is taken.
  // Entries further left could have been written by the client.
  EXPECT_EQ(ClientAddress("127.0.0.1", forwarded("1.1.1.1, 2.2.2.2, ::1")), "2.2.2.2");
  // An unreadable last hop ends the search at the peer's address; the entry to its left is not
  // used instead.
  EXPECT_EQ(ClientAddress("127.0.0.1", forwarded("1.1.1.1, junk")), "127.0.0.1");
  EXPECT_EQ(ClientAddress("::1", {{"X-Real-IP", "7.7.7.7"}}), "7.7.7.7");
}

}  // namespace
}  // namespace loom::http
