/*
 * Runs the grant routes and the signature check in front of them on a real loopback server, with a
 * test database and a manual clock. Tests push grants as the host administrator, then ask through
 * a signed ping whether a project is admitted. Some write or delete rows directly, which the store
 * doesn't notice, to show its caching and how it treats rows that it did not check itself.
 */
#include "corvane/handler/instance/instance_grant_handler.h"

#include <future>

#include "base/core/text.h"
#include "corvane/handler/surface.h"
#include "protocol/signature.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"
#include "testing/database/database.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

using model::ProjectGrant;

// Used both to sign the administrator's requests and as the secret of projects that have none of
// their own.
constexpr auto kHostSecret = "host-secret";

class InstanceGrantTest : public testing::Test {
 protected:
  const http::Router& Bound() {
    MUST(db_.SyncSchema(ctx_, {&ProjectGrant::Table()}));
    handler_.BindRoutes(surface_.groups());
    surface_.groups().api.Get("/ping", [](Request&) { return Ok(); });
    // Answers with the project that the middleware verified, so a test can see for whom a request
    // was accepted.
    surface_.groups().api.Post("/ping",
                               [](Request& request) { return Ok(VerifiedProjectID(request)); });
    return surface_.router();
  }

  // Each request gets a timestamp of its own, so none counts as a replay.
  test::ApiClient SignedWith(std::string secret) {
    return test::ApiClient(served_.url("/api/v1"), [this, secret](http::ClientRequest& request) {
      protocol::SignV1(request.headers, secret, clock_.Now().UnixMilli() + ++requests_,
                       request.body);
    });
  }

  test::ApiAnswer Push(const Json& grant) { return admin_.Post("/instance/grants", grant); }

  // Code 0 means that the grant was found and the signature matched its secret; a failure of
  // either gives false.
  bool Admits(std::string_view project, std::string secret) {
    return SignedWith(std::move(secret)).With("X-Project-ID", project).Get("/ping").code == 0;
  }

  // Gives a query that has not run yet, so each test chooses whether to read, count or delete.
  db::Query<ProjectGrant> Row(std::string_view project) const {
    return db_.From<ProjectGrant>(ctx_).Where("project_id = ?", project);
  }

  const Context ctx_ = Context::Background();
  // Atomic because the concurrent pushes are signed on several threads at once, and two equal
  // timestamps could make one of them a replay.
  std::atomic<int64_t> requests_ = 0;
  test::ManualClock clock_;
  test::TempDir dir_;
  test::TestDatabase db_;
  secrets::Cipher cipher_{dir_.Path("key")};
  middleware::GrantStore store_{db_, cipher_, clock_, kHostSecret, 0};
  Surface surface_{
      {.allow_origins = {}, .host_secret = kHostSecret, .replay_window = 5min}, store_, clock_};
  InstanceGrantHandler handler_{store_};
  // Bound() creates the table and binds the routes while this member is being initialized, so the
  // database, store, surface and handler must be declared above it. The administrator's client
  // below takes its address from this server and must follow it.
  test::ServedRouter served_{Bound()};
  const test::ApiClient admin_ = SignedWith(kHostSecret).With("X-Host-Admin", "grant");
};

TEST_F(InstanceGrantTest, APushedGrantAdmitsItsProjectAndItsSecretStaysSealed) {
  EXPECT_FALSE(Admits("7", kHostSecret));
  EXPECT_EQ(Push({{"project_id", "7"}}).Ok(), (Json{{"project_id", "7"}, {"status", "active"}}));
  EXPECT_TRUE(Admits("7", kHostSecret));

  // 128 characters is the longest secret accepted; 129 are refused in a later test.
  const std::string secret(128, 's');
  Push({{"project_id", "7"}, {"hmac_secret", secret}, {"note", Repeat("注", 300)}}).Ok();
  EXPECT_TRUE(Admits("7", secret));
  // A secret of its own replaces the host's for this project; the two are not both accepted.
  EXPECT_FALSE(Admits("7", kHostSecret));
  EXPECT_THAT(MUST(Row("7").First()).hmac_secret, testing::StartsWith("enc::"));

  // The note of 300 characters is cut to 85, which at three bytes each in UTF-8 is 255 bytes. The
  // last use is still null despite the admitted pings, because the loop that writes use times was
  // not started.
  const Json view{{"project_id", "7"},        {"source", "push"},       {"status", "active"},
                  {"note", Repeat("注", 85)}, {"has_own_secret", true}, {"last_used_at", nullptr}};
  EXPECT_EQ(admin_.Get("/instance/grants").Ok(),
            (Json{{"grants", Json::Array({view})}, {"total", 1}}));

  // A second cipher on the same key file and a store with an empty cache stand for a restart: the
  // sealed secret must still open. The blank in " 7" is dropped by the lookup as well.
  const secrets::Cipher restarted_cipher(dir_.Path("key"));
  middleware::GrantStore restarted(db_, restarted_cipher, clock_, kHostSecret, 0);
  // A failed lookup becomes an empty grant here, so the comparison fails instead of the test
  // reading a missing value.
  EXPECT_EQ(restarted.Lookup(ctx_, " 7").value_or(middleware::Admitted()).secret, secret);
  EXPECT_EQ(MUST(restarted.List(ctx_)).at(0).hmac_secret, secret);
}

TEST_F(InstanceGrantTest, LookupsAreCachedAndFailClosed) {
  // Written past the store, so the secret lies in the row unsealed; such a secret is used as it
  // stands.
  MUST(db_.Create(ctx_, ProjectGrant{.project_id = "7", .hmac_secret = "unsealed"}));
  EXPECT_TRUE(Admits("7", "unsealed"));
  // The store isn't told of the deletion, so its cached answer goes on admitting the project until
  // the flush.
  MUST(Row("7").Delete());
  EXPECT_TRUE(Admits("7", "unsealed"));
  EXPECT_EQ(admin_.Post("/instance/grants/flush").Ok()["flushed"], true);
  EXPECT_FALSE(Admits("7", "unsealed"));

  Push({{"project_id", "7"}}).Ok();
  // Unscoped counts deleted rows too: the push revived the old row and did not add a second one
  // for the project.
  EXPECT_EQ(MUST(Row("7").Unscoped().Count()), 1);
  EXPECT_TRUE(Admits("7", kHostSecret));
  db_.TakeDown();
  EXPECT_TRUE(Admits("7", kHostSecret));
  // The cached answer carried the project through the outage until now. After 30 seconds it has
  // expired, the new lookup fails, and a failed lookup refuses.
  clock_.Advance(30s);
  EXPECT_FALSE(Admits("7", kHostSecret));
  EXPECT_EQ(admin_.Get("/instance/grants").Summary(), "500 5000 查询 grant 列表失败");
  db_.BringUp();
}

// With 16 pushes racing for 8 places, a check of the limit apart from the insert could let in more
// than 8.
TEST_F(InstanceGrantTest, ConcurrentPushesStayWithinTheLimit) {
  std::vector<std::future<test::ApiAnswer>> pushes;
  for (int i = 1; i <= 16; ++i) {
    pushes.push_back(std::async(std::launch::async,
                                [this, i] { return Push({{"project_id", std::to_string(i)}}); }));
  }
  // A future gives its result only once, and count_if visits each just once.
  EXPECT_EQ(std::ranges::count_if(pushes, [](auto& push) { return push.get().code == 0; }), 8);
  EXPECT_EQ(Push({{"project_id", "99"}}).Summary(),
            "400 1001 超出宿主托管项目上限 8（platform.max_hosted_projects），拒绝新增项目 99");
  // Which eight got in varies from run to run, so one is taken from the list. Pushing it again
  // adds no project and passes at the limit.
  EXPECT_EQ(Push({{"project_id", MUST(store_.List(ctx_)).at(0).project_id}}).code, 0);
}

TEST_F(InstanceGrantTest, RefusesMalformedGrants) {
  // A number where a string belongs fails while the body is being read, before the store is asked,
  // hence the other code.
  EXPECT_EQ(Push({{"project_id", 7}}).Summary(), "400 1002 JSON 解析失败");
  EXPECT_EQ(Push({{"project_id", " "}}).Summary(), "400 1001 project_id 不能为空");
  EXPECT_EQ(Push({{"project_id", std::string(65, '1')}}).message, "project_id 超长（<=64）");
  // Each of these would either name project 7 a second time, be read by handlers as another, or
  // run a project whose usage no report can carry.
  for (const char* id : {"07", "+7", "0", "a-b", "a.b", "../x", "7 0", "4294967296",
                         "18446744073709551615", "18446744073709551616"}) {
    // The largest id is 4294967295, so 4294967296 is one too many. The last two are the largest
    // 64-bit value and the one after it, which must be refused and not wrap round to a small id.
    EXPECT_EQ(
        Push({{"project_id", id}}).Summary(),
        fmt::format("400 1001 project_id 须为项目编号（1 到 4294967295 之间、不带前导零的整数，"
                    "收到 {}）",
                    Quote(id)));
  }
  EXPECT_EQ(MUST(db_.From<ProjectGrant>(ctx_).Count()), 0);
  // Blanks around an id are dropped before it is weighed, so these all name project 7, and a long
  // id is measured without them.
  for (const char* id : {" 7", "7 ", "\t7\n"}) {
    EXPECT_EQ(Push({{"project_id", id}}).code, 0) << Quote(id);
  }
  EXPECT_EQ(MUST(Row("7").Count()), 1);
  // 66 characters with the blanks but 64 without, so it passes the length check and is refused for
  // its range.
  EXPECT_EQ(Push({{"project_id", " " + std::string(64, '1') + " "}}).message,
            fmt::format("project_id 须为项目编号（1 到 4294967295 之间、不带前导零的整数，"
                        "收到 {}）",
                        Quote(std::string(64, '1'))));
  MUST(Row("7").Delete());
  EXPECT_EQ(Push({{"project_id", "4294967295"}}).code, 0);
  EXPECT_TRUE(Admits("4294967295", kHostSecret));
  MUST(Row("4294967295").Delete());

  // A grant stored before the range held does not admit its project either.
  MUST(db_.Create(ctx_, ProjectGrant{.project_id = "4294967296", .hmac_secret = ""}));
  // The row has no secret of its own, so the host's would fit; the id alone is why it is refused.
  EXPECT_FALSE(Admits("4294967296", kHostSecret));

  // Nor does a row that came in by another way admit anybody.
  MUST(db_.Create(ctx_, ProjectGrant{.project_id = "07", .hmac_secret = ""}));
  EXPECT_FALSE(Admits("07", kHostSecret));
  EXPECT_EQ(Push({{"project_id", "7"}, {"hmac_secret", std::string(129, 's')}}).code,
            kErrValidation);
  // The source is matched by case, so "CLI" is not "cli".
  EXPECT_EQ(Push({{"project_id", "7"}, {"source", "CLI"}}).message,
            "source 仅允许 push/seed/cli（收到 \"CLI\"）");
  // A long value is named by its first 64 characters.
  EXPECT_EQ(Push({{"project_id", "7"}, {"source", std::string(65, 'p')}}).message,
            "source 仅允许 push/seed/cli（收到 \"" + std::string(64, 'p') + "...\"）");
}

// The company of a grant is what its last push named, and none where that push named none, as a
// platform that sends no company pushes.
TEST_F(InstanceGrantTest, AGrantKeepsTheCompanyThatItsLastPushNamed) {
  // Reads the row anew at each call, so it shows what the latest push stored.
  const auto company = [&] { return MUST(Row("7").First()).company_id; };
  Push({{"project_id", "7"}, {"company_id", "70"}}).Ok();
  EXPECT_EQ(company(), "70");
  EXPECT_EQ(store_.Lookup(ctx_, "7").value_or(middleware::Admitted()).company_id, "70");
  Push({{"project_id", "7"}}).Ok();
  EXPECT_EQ(company(), "");
  EXPECT_TRUE(Admits("7", kHostSecret));

  // Blanks are refused here, not dropped as they are around a project id. The last value is one
  // more than 64 bits can hold.
  for (const char* id : {"070", "0", " 70", "70 ", "-1", "+1", "x", "18446744073709551616"}) {
    EXPECT_EQ(
        Push({{"project_id", "7"}, {"company_id", id}}).Summary(),
        fmt::format("400 1001 company_id 须为公司编号（不带前导零的正整数，收到 {}）", Quote(id)));
  }
  EXPECT_EQ(
      Push({{"project_id", "7"}, {"company_id", std::string(65, '9')}}).message,
      "company_id 须为公司编号（不带前导零的正整数，收到 \"" + std::string(64, '9') + "...\"）");
  // None of the refused pushes touched the row.
  EXPECT_EQ(company(), "");
}

TEST_F(InstanceGrantTest, OnlyTheHostAdministratorMayPush) {
  // The header's value is matched by case, and a wrong one counts as a missing mark even though
  // the signature is right.
  EXPECT_EQ(admin_.With("X-Host-Admin", "Grant").Get("/instance/grants").Summary(),
            "401 2004 缺少宿主管理员通道标识");
  EXPECT_EQ(SignedWith("other").With("X-Host-Admin", "grant").Get("/instance/grants").code,
            kErrHMACSignature);

  // Signed as a GET without a body, then sent as a POST with one. The signature covers the body,
  // so it no longer fits, and the multipart content type must not exempt the request from that
  // check.
  auto forged = admin_.Prepare(http::GetRequest("/instance/grants"))
                    .With("Content-Type", "multipart/form-data");
  forged.method = "POST";
  forged.body = R"({"project_id":"7"})";
  EXPECT_EQ(admin_.SendPrepared(forged).code, kErrHMACSignature);

  // A prepared request keeps its timestamp and signature, so sending it again repeats both
  // exactly.
  const auto push = admin_.Prepare(http::PostJson("/instance/grants", forged.body));
  const auto listing = admin_.Prepare(http::GetRequest("/instance/grants"));
  EXPECT_EQ(admin_.SendPrepared(push).code, 0);
  EXPECT_EQ(admin_.SendPrepared(push).code, kErrReplayAttack);
  // The project header is signed by nothing here.
  EXPECT_EQ(admin_.SendPrepared(http::ClientRequest(push).With("X-Project-ID", "8")).code,
            kErrReplayAttack);
  // The listing was signed but not sent before now, so it is no repeat. At six minutes old it is
  // outside the five-minute window, which is answered with the same code.
  clock_.Advance(6min);
  EXPECT_EQ(admin_.SendPrepared(listing).code, kErrReplayAttack);
}

// The projects without a secret of their own share the host's, under which a version 1 signature
// names no project.
TEST_F(InstanceGrantTest, ASignatureUnderTheHostSecretIsSpentOnceForAllWhoShareIt) {
  Push({{"project_id", "7"}}).Ok();
  Push({{"project_id", "8"}}).Ok();
  const auto call =
      SignedWith(kHostSecret).With("X-Project-ID", "7").Prepare(http::PostJson("/ping", "{}"));
  // Spends the signature for project 7, so the same one must fail for project 8.
  EXPECT_EQ(admin_.SendPrepared(call).Ok(), "7");
  EXPECT_EQ(admin_.SendPrepared(http::ClientRequest(call).With("X-Project-ID", "8")).code,
            kErrReplayAttack);

  // The other direction: a push is signed but first sent to the ping route. It is accepted there
  // for project 8, and that use spends it for the administrator's route as well.
  const auto push = admin_.Prepare(http::PostJson("/instance/grants", "{}"));
  auto as_call = http::ClientRequest(push).With("X-Project-ID", "8");
  as_call.url = call.url;
  EXPECT_EQ(admin_.SendPrepared(as_call).Ok(), "8");
  EXPECT_EQ(admin_.SendPrepared(push).code, kErrReplayAttack);
  // The call already spent on the ping route can't be turned into a push either, so both routes
  // must share one record of used signatures.
  auto as_push = http::ClientRequest(call).With("X-Host-Admin", "grant");
  as_push.url = push.url;
  EXPECT_EQ(admin_.SendPrepared(as_push).code, kErrReplayAttack);
}

TEST_F(InstanceGrantTest, UseTimesAreWrittenEachMinuteAndAtTheEnd) {
  const auto used = [&](std::string_view project) {
    return MUST(Row(project).First()).last_used_at.has_value();
  };
  Push({{"project_id", "7"}}).Ok();
  Push({{"project_id", "8"}}).Ok();
  store_.StartLastUsedLoop();
  EXPECT_TRUE(Admits("7", kHostSecret));
  // Waits until the loop has set its timer. If the clock moved before that, the minute would pass
  // unnoticed and nothing would be written.
  ASSERT_TRUE(clock_.AwaitTimers());
  clock_.Advance(1min);
  // The loop writes in the background, so the result is polled for.
  EXPECT_TRUE(test::Eventually([&] { return used("7"); }));
  EXPECT_TRUE(Admits("8", kHostSecret));
  EXPECT_FALSE(used("8"));
  // Project 8 was used after the minute's write, so its time is still pending. Stopping must write
  // it before it returns, as the next line doesn't wait.
  store_.StopLastUsedLoop();
  EXPECT_TRUE(used("8"));
}

}  // namespace
}  // namespace loom::corvane::handler
