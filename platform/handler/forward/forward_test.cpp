/*
 * Tests forwarding from end to end: a client calls a platform, which passes the call to a loopback
 * server that plays the engine and records what reaches it. The tests compare both sides, namely
 * what the engine saw and what the client got back. They cover identity and signatures, refusals,
 * size limits, streams, broken answers and logging. Two tests at the end set up their own
 * platform, one with forwarding switched off and one bound to a single project.
 */
#include "base/http/stream.h"
#include "protocol/signature.h"
#include "testing/basics/concurrently.h"
#include "testing/log/log_capture.h"
#include "testing/loopback/loopback_server.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

// The order of the members matters. The platform's configuration reads the engine's URL, so
// engine_ comes before platform_, and the account and project need the platform. Destruction runs
// backwards, so the counter outlives the engine whose handlers increment it.
class Forwarding : public testing::Test {
 protected:
  // Answers whatever path a test has not given an answer of its own.
  Forwarding() { engine_.On("*", Json{{"code", 0}}); }

  std::string Path(std::string_view rest) const {
    return fmt::format("/projects/{}{}", project_, rest);
  }

  std::atomic<int> streams_closed_ = 0;
  const test::LogCapture logs_;
  test::LoopbackServer engine_;
  test::Platform platform_{[this](config::Config& config) {
    // Kept short so that a stream can outlast it within a quick test.
    config.server.write_timeout = 200ms;
    config.corvane_forward.base_url = engine_.url();
  }};
  const test::Account ann_ = platform_.SignUp("ann");
  const uint64_t project_ = platform_.AddProject(platform_.AddCompany(ann_));
};

TEST_F(Forwarding, SignsTheUserInAndLeavesTheTokenBehind) {
  platform_.AddInstance(project_, "secret", engine_.port());
  // Sent without a login: the token in the query is what signs Ann in. The escaped question mark
  // must stay part of the path, and project 99 is not the one in the path.
  platform_.api().Get(Path("/ledger/entries%3Fa?project_id=99&token=" + ann_.token)).Ok();

  const auto seen = engine_.Await().back();
  // The token is gone, 99 has become 1, and %3F is still escaped, so the engine does not take the
  // rest of the path for a query.
  EXPECT_EQ(seen.target, "/api/v1/ledger/entries%3Fa?project_id=1");
  EXPECT_FALSE(seen.headers.Has("Authorization"));
  const auto identity = protocol::Identity::FromHeaders(seen.headers);
  EXPECT_EQ(identity.Segment(),
            fmt::format("user={};channel=human;admin=0;pid=1;company=1", ann_.id));
  // Recomputed from the headers the engine received, with the instance's secret and an empty body,
  // as this was a GET.
  EXPECT_EQ(seen.headers.Get("X-Signature"),
            protocol::ComputeSignatureV2("secret", seen.headers.Get("X-Timestamp"), identity, ""));
  EXPECT_FALSE(seen.headers.Has("X-Platform-Admin"));

  const auto root = platform_.SignUpSuperAdmin();
  root.api.Get(Path("/meetings")).Ok();
  const auto by_root = engine_.Await(2).back();
  EXPECT_EQ(by_root.headers.Get("X-Platform-Admin"), "1");
  EXPECT_EQ(protocol::Identity::FromHeaders(by_root.headers).Segment(),
            fmt::format("user={};channel=human;admin=1;pid=1;company=1", root.id));
}

TEST_F(Forwarding, RefusesWhatMustNotOrCannotReachAnEngine) {
  // Names the project by header, for routes whose path has no project in it.
  const auto named = ann_.api.With("X-Project-ID", std::to_string(project_));
  // The project has no instance yet, hence 503 rather than the 502 of an engine that does not
  // answer.
  EXPECT_EQ(named.Get("/features").Summary(), "503 1503 项目实例不可用，请稍后重试");
  EXPECT_EQ(ann_.api.Get("/features").Summary(), "403 3000 缺少有效的项目标识，拒绝转发");
  EXPECT_EQ(platform_.SignUp("eve").api.Get(Path("/meetings")).code, 3000);
  EXPECT_EQ(platform_.SignUpSuperAdmin().api.Get("/projects/99/meetings").Summary(),
            "404 4000 项目不存在");

  // Nothing is expected to listen on port 1, so the project now resolves to an instance but the
  // connection fails.
  platform_.AddInstance(project_, "secret", /*port=*/1);
  EXPECT_EQ(named.Get("/features").Summary(), "502 1502 项目服务器暂时不可用，请稍后重试");
  EXPECT_EQ(named.Post("/llm/chat").code, 1404);
  // The segment decodes to two dots. Passed on as it is, it could climb out of the ledger and
  // reach /llm/chat, which the line above shows is not forwarded either.
  EXPECT_EQ(named.Post(Path("/ledger/%2e%2e/llm/chat")).code, 1404);
  EXPECT_EQ(platform_.api().Get("/public/shares/%2e%2e/meta").code, 1404);
  EXPECT_TRUE(engine_.Requests().empty());
}

TEST_F(Forwarding, ABodyPastItsLimitIsRefusedWithTheLimitAndGoesNoFurther) {
  platform_.AddInstance(project_, "secret", engine_.port());
  // One byte over the limit, the smallest body that must be refused.
  const std::string past(http::kMaxBodyBytes + 1, 'x');
  constexpr std::string_view kTooLarge = "413 1001 请求内容过大，不能超过 80MB";
  EXPECT_EQ(ann_.api.Send(http::PostJson(Path("/autoops/tasks"), past)).Summary(), kTooLarge);
  EXPECT_EQ(platform_.api().Send(http::PostJson("/public/chat/stream", past)).Summary(), kTooLarge);
  EXPECT_TRUE(engine_.Requests().empty());
}

TEST_F(Forwarding, StreamsOutlastTheWriteTimeoutAndCloseWithTheirClient) {
  platform_.AddInstance(project_, "secret", engine_.port());
  engine_.On("*", [this](http::Request& request) {
    http::EventStream events(request);
    // Sleep returns false once the request's context is done, which is how the engine notices that
    // its client has left. Only then does the loop end and the counter rise.
    for (int n = 0; SystemClock().Sleep(request.context(), 150ms); ++n) events.Send("tick", n);
    ++streams_closed_;
    return events.Finish();
  });
  // Takes the reader by value, so the connection closes when the lambda returns. Three ticks 150
  // ms apart take about 450 ms, well past the write timeout of 200 ms.
  const auto read_three = [](test::EventReader events) {
    for (int n = 0; n < 3; ++n) EXPECT_EQ(events.Await("tick").data, n);
  };
  read_three(ann_.api.With("Accept", "text/event-stream").GetEvents(Path("/autoops/watch")));
  read_three(platform_.api().PostEvents("/public/chat/stream?share_token=t1", {{"message", "hi"}}));
  // Both closings have to travel through the platform to the engine, so the count is waited for
  // rather than read once.
  EXPECT_TRUE(test::Eventually([&] { return streams_closed_ == 2; }));

  const auto share = engine_.Requests().back();
  EXPECT_EQ(share.headers.Get("X-Share-Token"), "t1");
  // A share call carries its share token in place of a signed identity.
  EXPECT_FALSE(share.headers.Has("X-Signature"));
}

TEST_F(Forwarding, AnAnswerIsRelayedWithTheEnginesStatusWholeOrAsItArrives) {
  platform_.AddInstance(project_, "secret", engine_.port());
  // What the engine writes, in two pieces, before it ends its answer or breaks off.
  const auto writes = [](std::string first, std::string rest, bool ends) {
    // Captures by copy, since the engine calls this after the strings passed to writes are gone.
    return [=](http::Request& request) {
      http::ReplyStream stream(request, http::kStatusConflict);
      std::ignore = stream.Write(first);
      std::ignore = stream.Write(rest);
      return ends ? stream.Finish() : stream.Cut();
    };
  };
  // Longer than the platform holds of one answer.
  const std::string long_page = Json{{"code", 0}, {"data", std::string(20 << 20, 'm')}}.Encode();
  const size_t half = long_page.size() / 2;
  engine_.On("/api/v1" + Path("/meetings"),
             writes(long_page.substr(0, half), long_page.substr(half), true));
  // Half the page is about 10 MB, already past the 8 MB, so the platform has begun its own answer
  // when the engine breaks off.
  engine_.On("/api/v1" + Path("/meetings/broken"), writes(long_page.substr(0, half), "", false));
  // Eight bytes are still being held when the engine breaks off, so the platform can yet choose
  // another status.
  engine_.On("/api/v1" + Path("/meetings/early"), writes(R"({"code":)", "", false));
  engine_.On("/api/v1" + Path("/meetings/short"),
             {http::TextReply(http::kStatusNotFound, R"({"code":4000})")});

  const auto long_answer = ann_.api.Get(Path("/meetings"));
  EXPECT_EQ(long_answer.status, http::kStatusConflict);
  EXPECT_EQ(long_answer.headers.Get("Content-Type"), http::kJsonContentType);
  // Compares inside EXPECT_TRUE so that a failure prints the size and not 20 MB of text.
  EXPECT_TRUE(long_answer.body == long_page) << long_answer.body.size() << " bytes";
  const auto short_answer = ann_.api.Get(Path("/meetings/short"));
  EXPECT_EQ(short_answer.Summary(), "404 4000 ");
  EXPECT_EQ(short_answer.headers.Get("Content-Type"), http::kJsonContentType);

  // An engine that fails before the answer has begun is answered as one that cannot be reached;
  // once it has begun, the answer breaks off unfinished.
  EXPECT_EQ(ann_.api.Get(Path("/meetings/early")).Summary(),
            "502 1502 项目服务器暂时不可用，请稍后重试");
  const auto broken = http::Client().Do(
      Context::Background(), ann_.api.Prepare(http::GetRequest(Path("/meetings/broken"))));
  EXPECT_FALSE(broken.has_value());
}

TEST_F(Forwarding, AnEventStreamThatBreaksOffBreaksOffForTheBrowser) {
  platform_.AddInstance(project_, "secret", engine_.port());
  constexpr std::string_view kEvent = "event: tick\ndata: 0\n\n";
  // Both paths send the same event and differ only in how they end, so the client can tell them
  // apart only if the platform passes the break on.
  for (const bool ends : {true, false}) {
    engine_.On(fmt::format("/api/v1{}", Path(ends ? "/autoops/whole" : "/autoops/broken")),
               [=](http::Request& request) {
                 request.reply_headers().Set("Content-Type", "text/event-stream");
                 http::ReplyStream stream(request, http::kStatusOk);
                 std::ignore = stream.Write(kEvent);
                 return ends ? stream.Finish() : stream.Cut();
               });
  }
  const auto events = ann_.api.With("Accept", "text/event-stream");
  const auto get = [&](std::string_view path) {
    return http::Client().Do(Context::Background(), events.Prepare(http::GetRequest(Path(path))));
  };
  const auto whole = get("/autoops/whole");
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ(whole->body, kEvent);
  EXPECT_FALSE(get("/autoops/broken").has_value());
}

TEST_F(Forwarding, EqualPostsCarryDifferentSignatures) {
  platform_.AddInstance(project_, "secret", engine_.port());
  // The posts share user, path and body and run concurrently, so signatures that depended on those
  // alone would coincide.
  test::Concurrently(50, [&](size_t) { return ann_.api.Post(Path("/meetings"), {{"a", 1}}).Ok(); });
  std::set<std::string> signatures;
  for (const auto& seen : engine_.Requests()) signatures.emplace(seen.headers.Get("X-Signature"));
  // The set drops duplicates: 50 entries mean that no two signatures were equal.
  EXPECT_EQ(signatures.size(), 50);
}

TEST_F(Forwarding, AFailedShareCallDoesNotLogItsToken) {
  // A redirect from the engine counts as a failure, which makes the platform write to its log.
  engine_.On("*", {http::EmptyReply(302), {{"Location", "http://elsewhere.example/"}}});
  EXPECT_EQ(platform_.api().Get("/public/shares/secret-token/meta").code, 1502);
  // Shows that the token did travel in the path, so its absence from the log is not for want of a
  // request.
  EXPECT_EQ(engine_.Await().back().path, "/api/v1/public/shares/secret-token/meta");
  EXPECT_FALSE(logs_.Text().contains("secret-token"));
}

TEST(ForwardingOff, LeavesNoRoadToAnEngine) {
  test::Platform platform([](config::Config& config) { config.corvane_forward.enabled = false; });
  const auto ann = platform.SignUp("ann");
  platform.AddInstance(platform.AddProject(platform.AddCompany(ann)), "secret", /*port=*/1);
  for (const auto* path : {"/features", "/projects/1/meetings", "/public/shares/t/meta"})
    EXPECT_EQ(ann.api.Get(path).code, 1404) << path;
  // These routes exist even without forwarding: the connection reports an error, while confirming
  // a project still succeeds.
  EXPECT_EQ(ann.api.Get("/projects/1/connection").code, 5000);
  ann.api.Post("/projects/1/confirm").Ok();
}

TEST(StaticEngine, ServesOnlyTheBoundProject) {
  test::LoopbackServer engine;
  engine.On("*", Json{{"code", 0}});
  test::Platform platform([&](config::Config& config) {
    config.corvane_forward = {.base_url = engine.url(), .bound_project_id = 1};
  });
  const auto ann = platform.SignUp("ann");
  const uint64_t company = platform.AddCompany(ann);
  // Opens a conversation about the given project, sends one message and returns the names of the
  // events streamed back.
  const auto chat_about = [&](std::string_view project) {
    const Json chat = ann.api.Post("/chat/conversations", {{"project_id", project}}).Ok();
    const std::string path = fmt::format("/chat/conversations/{}/stream", chat["id"].Int());
    return test::EventNames(ann.api.PostEvents(path, {{"message", "hi"}}).ReadAll());
  };
  // The first project gets ID 1, the bound one, and the second gets ID 2.
  platform.AddProject(company);
  platform.AddProject(company);

  EXPECT_EQ(ann.api.Get("/features?project_id=2").code, 1503);
  // A project other than the bound one and a blank name both end in a single error event, and the
  // engine hears of neither.
  for (const auto* project : {"2", " "})
    EXPECT_THAT(chat_about(project), testing::ElementsAre("error"));
  EXPECT_TRUE(engine.Requests().empty());
  // Names no project, so it falls to the bound one.
  ann.api.Get("/features").Ok();
  chat_about("1");
  // One chat makes two posts to the engine. The GET for /features is not counted, as the pattern
  // includes the method.
  EXPECT_EQ(engine.Requests("POST /api/v1/chat/*").size(), 2);
}

}  // namespace
}  // namespace loom::platform::handler
