/*
 * Tests the router, its middleware and the scope functions over a loopback server, with a probe
 * handler that echoes what it was given. Signed clients stamp requests with a chosen time, and a
 * manual clock decides whether that time is fresh. The cases cover identity, altered, stale and
 * repeated requests, project scope, the global chain and static files.
 */
#include "corvane/handler/surface.h"

#include <future>

#include "base/core/text.h"
#include "corvane/handler/handler.h"
#include "protocol/signature.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/temp_dir.h"
#include "testing/log/log_capture.h"
#include "testing/loopback/api_client.h"
#include "testing/loopback/loopback_server.h"

namespace loom::corvane::handler {
namespace {

constexpr auto kSecret = "project-secret";
// Equal to 300 seconds, the edge on which the timestamp cases below are placed.
constexpr Duration kWindow = 5min;
constexpr auto kBadSignature = "401 2004 HMAC 签名验证失败";
constexpr auto kReplayed = "401 2005 请求时间戳超出允许窗口";

struct Note {
  std::string title;
};
JSON_FIELDS(Note, title);

// Shows what the middleware and the scope functions make of a request.
class ProbeHandler {
 public:
  void BindRoutes(const RouteGroups& groups) {
    const auto routes = groups.api.Group("", this);
    // Bound for any method, so the single-use tests can send the same signature by POST, PUT and
    // GET.
    routes.Any("/who", &ProbeHandler::Who);
    routes.Post("/notes", &ProbeHandler::CreateNote);
    routes.Post("/upload", &ProbeHandler::Upload);
    routes.Get("/number", &ProbeHandler::NamedNumber);
    routes.Get("/text", &ProbeHandler::NamedText);
    const auto open = groups.public_api.Group("/public", this);
    open.Get("/who", &ProbeHandler::Who);
    open.Get("/tool", &ProbeHandler::Tool);
    open.Get("/shares/:token/meta", &ProbeHandler::Meta);
  }

 private:
  // Prints the fields in a fixed order, leaving unverified ones empty. The tests compare the whole
  // line, so a change of format here changes each of them.
  Result<Reply> Who(Request& request) const {
    const auto identity = RequestIdentity(request);
    return Ok(fmt::format("project={} company={} user={} operator={} identity={} admin={} {}",
                          VerifiedProjectID(request), VerifiedCompanyID(request),
                          GetUserID(request), RequestOperator(request), identity.operator_name,
                          identity.is_admin, VerificationName(identity.verified)));
  }
  Result<Reply> CreateNote(Request& request) {
    return Ok(TRY(request.Bind<Note>(Required(&Note::title))));
  }
  Result<Reply> Upload(Request& request) { return Ok(TRY(request.ReadForm()).Value("kb")); }
  Result<Reply> NamedNumber(Request& request) { return Ok(TRY(GetProjectIDFromQuery(request))); }
  Result<Reply> NamedText(Request& request) { return Ok(TRY(GetProjectIDStr(request))); }
  Result<Reply> Tool(Request& request) { return Ok(TRY(ToolScopeFromRequest(request))); }
  Result<Reply> Meta(Request& request) {
    // The exception is meant to escape the handler, so that the recovery middleware can be seen at
    // work.
    if (request.query().Has("crash")) throw std::runtime_error("bug");
    return Fail(kErrTooManyReqs);
  }
};

// Declaration order matters: the surface refers to the grants and the clock, and `served_` binds
// the probe's routes as it is initialised. Destruction runs the other way, so the server goes
// before the router and the handler it uses.
class SurfaceTest : public testing::Test {
 protected:
  // Routes are bound before the router is handed to the server, as Surface requires.
  const http::Router& Bound() {
    probe_.BindRoutes(surface_.groups());
    return surface_.router();
  }

  // The signature is computed for each request as it is prepared, so headers added to the client
  // later are covered too. `sign` is a function pointer, which lets a test pass the version 1
  // signer instead.
  test::ApiClient Signed(int64_t timestamp,
                         decltype(protocol::SignV2) sign = protocol::SignV2) const {
    return unsigned_.With("X-Project-ID", "7").SignedBy([=](http::ClientRequest& request) {
      sign(request.headers, kSecret, timestamp, request.body);
    });
  }

  test::LogCapture logs_;
  test::ManualClock clock_;
  // Read once, so requests from `api_` keep the same timestamp even after a test moves the clock.
  const int64_t now_ = clock_.Now().Unix();
  test::TempDir web_;
  middleware::StaticGrantResolver grants_{kSecret, "7"};
  Surface surface_{{.allow_origins = {"https://app.example"},
                    .host_secret = "host-secret",
                    .replay_window = kWindow,
                    .web_root = web_.path()},
                   grants_,
                   clock_};
  ProbeHandler probe_;
  test::ServedRouter served_{Bound()};
  const test::ApiClient unsigned_{served_.url("/api/v1")};
  const test::ApiClient api_ = Signed(now_);
};

TEST_F(SurfaceTest, HandlersSeeTheVerifiedCaller) {
  // The same headers go out each time, so the differences below come from the signature and the
  // route alone.
  const auto as_admin = [](const test::ApiClient& client, std::string_view path = "/who") {
    return client.With("X-User-ID", "42")
        .With("X-Company-ID", "009")
        .With("X-Platform-Admin", "1")
        .Get(path)
        .Ok();
  };
  // The company "009" is read as a number and shown as 9.
  EXPECT_EQ(as_admin(api_),
            "project=7 company=9 user=42 operator=u42 identity=u42 admin=true signed");
  // A version 1 signature still names the user, but the company and the admin flag are not taken
  // from it.
  EXPECT_EQ(as_admin(Signed(now_, protocol::SignV1)),
            "project=7 company= user=42 operator=u42 identity=u42 admin=false legacy");
  // The public route verifies nobody, so the headers count for nothing. The last field is empty
  // too, hence the space at the end.
  EXPECT_EQ(as_admin(api_, "/public/who"),
            "project= company= user=0 operator= identity= admin=false ");
  // On the machine channel the operator is "system", and the admin header has no effect.
  EXPECT_EQ(api_.With("X-Machine-Channel", "platform-runtime")
                .With("X-Platform-Admin", "1")
                .Get("/who")
                .Ok(),
            "project=7 company= user=0 operator=system identity=system admin=false signed");
  // "u12" is not a number, so the user id is 0 while the identity keeps the text. The claimed
  // machine channel is overruled: the log below shows it derived as human.
  EXPECT_EQ(api_.With("X-User-ID", "u12").With("X-Auth-Channel", "machine").Get("/who").Ok(),
            "project=7 company= user=0 operator= identity=u12 admin=false signed");
  EXPECT_EQ(logs_.Count("旧口径签名"), 1);
  EXPECT_EQ(logs_.Find("X-Auth-Channel").value().fields["derived_channel"], "human");
}

TEST_F(SurfaceTest, RefusesWhatWasAlteredOrIsStale) {
  // Prepared means signed but not yet sent, so each variant below changes one thing after the
  // signature was made.
  const auto genuine = api_.Prepare(http::PostJson("/notes", R"({"title":"a"})"));
  const auto with = [&](std::string_view header, std::string_view value) {
    return api_.SendPrepared(http::ClientRequest(genuine).With(header, value)).Summary();
  };
  auto altered = genuine;
  altered.body = R"({"title":"b"})";
  EXPECT_EQ(api_.SendPrepared(altered).Summary(), kBadSignature);
  EXPECT_EQ(with("X-User-ID", "1"), kBadSignature);
  // The signature is compared with its case, so an upper-case copy does not match.
  EXPECT_EQ(with("X-Signature", ToUpper(genuine.headers.Get("X-Signature"))), kBadSignature);
  EXPECT_EQ(with("X-Timestamp", "1e9"), kBadSignature);
  // A foreign project is refused with its own message rather than as a bad signature.
  EXPECT_EQ(with("X-Project-ID", "8"), "401 2004 X-Project-ID 与实例项目不匹配");
  EXPECT_EQ(unsigned_.Get("/who").Summary(), kBadSignature);
  // The untouched request still passes, so the refused variants did not use up its signature.
  EXPECT_EQ(api_.SendPrepared(genuine).Ok()["title"], "a");
  EXPECT_EQ(api_.Post("/notes", Json::Object()).Summary(), "400 1002 「标题」不能为空");

  // Both edges of the window are included, and a timestamp in milliseconds is accepted as well.
  for (const int64_t fresh : {now_ - 300, now_ + 300, now_ * 1000}) {
    EXPECT_EQ(Signed(fresh).Get("/who").code, 0) << fresh;
  }
  // One second beyond either edge is stale. The extreme values are refused as stale too, not as
  // malformed.
  for (const int64_t stale : {now_ - 301, now_ + 301, int64_t{-1}, int64_t{99'999'999'999}}) {
    EXPECT_EQ(Signed(stale).Get("/who").Summary(), kReplayed) << stale;
  }
  // One byte over the limit is answered with 413 and not as a signature failure.
  EXPECT_EQ(api_.Send(http::PostJson("/who", std::string(http::kMaxBodyBytes + 1, 'x'))).Summary(),
            "413 1001 请求内容过大，不能超过 80MB");
}

TEST_F(SurfaceTest, EveryRequestButAGetIsSingleUse) {
  // Twenty identical requests race for one signature; exactly one may win, which holds only if
  // checking and recording it are a single step.
  std::vector<std::future<int>> calls(20);
  for (auto& call : calls)
    call = std::async(std::launch::async, [&] { return api_.Post("/who").code; });
  std::map<int, int> codes;
  for (auto& call : calls) ++codes[call.get()];
  EXPECT_EQ(codes, (std::map<int, int>{{0, 1}, {kErrReplayAttack, 19}}));
  // The signature covers neither method nor target, so it is spent wherever it is sent again.
  EXPECT_EQ(api_.Post("/who?other").Summary(), kReplayed);
  EXPECT_EQ(api_.Post("/notes").Summary(), kReplayed);
  EXPECT_EQ(api_.Send({.method = "PUT", .url = "/who"}).Summary(), kReplayed);
  // A timestamp one second later gives a new signature, which is still unspent.
  EXPECT_EQ(Signed(now_ + 1).Post("/who?other").code, 0);
  // GET requests may repeat, even with a timestamp already used by a POST.
  EXPECT_EQ(api_.Get("/who").code, 0);
  EXPECT_EQ(api_.Get("/who").code, 0);

  // Signed 300 seconds ahead, the request is at the early edge. After the clock moves by 600
  // seconds it is 300 seconds old and still fresh, so the guard must remember it for twice the
  // window.
  const auto early = Signed(now_ + 300);
  EXPECT_EQ(early.Post("/who").code, 0);
  clock_.Advance(2 * kWindow);
  EXPECT_EQ(early.Get("/who").code, 0);
  EXPECT_EQ(early.Post("/who").Summary(), kReplayed);
}

TEST_F(SurfaceTest, AVersionTwoSignatureDoesNotPassAsVersionOne) {
  const auto genuine = api_.With("X-User-ID", "42").Prepare({.method = "POST", .url = "/who"});
  // The same signature is the version 1 signature of this body, under which anyone could be named.
  auto forged = http::ClientRequest(genuine).With("X-User-ID", "999");
  // The body imitates the identity line that version 2 puts before the real, empty body when
  // signing.
  forged.body = "user=42;channel=human;admin=0;pid=7\n";
  EXPECT_EQ(api_.SendPrepared(forged).Summary(), kBadSignature);
  EXPECT_EQ(logs_.Count("hmac: legacy signature over a body that opens with an identity line"), 1);
  // The genuine request still passes, because the refused copy did not spend the signature they
  // share.
  EXPECT_EQ(api_.SendPrepared(genuine).Ok(),
            "project=7 company= user=42 operator=u42 identity=u42 admin=false signed");

  // Identity text inside the JSON is harmless: only a body that opens with such a line is refused.
  const auto legacy = Signed(now_ + 1, protocol::SignV1);
  EXPECT_EQ(legacy.Post("/notes", Json{{"title", "user=1;channel=human"}}).Ok()["title"],
            "user=1;channel=human");
}

TEST_F(SurfaceTest, AnUnsignedBodyIsOfferedOnlyAsAForm) {
  EXPECT_EQ(api_.Upload("/upload", http::MultipartBody().AddField("kb", "3")).Ok(), "3");
  // A JSON body labelled as a form passes authentication but is not offered to Bind, which
  // therefore finds no JSON.
  const auto disguised =
      http::PostJson("/notes", R"({"title":"a"})").With("Content-Type", "multipart/form-data");
  // The later timestamp keeps this signature apart from the one that the upload has spent.
  EXPECT_EQ(Signed(now_ + 1).Send(disguised).Summary(),
            "400 1002 提交的内容不是合法的 JSON 格式，请检查后重新提交");
}

TEST_F(SurfaceTest, ANamedProjectMustBeTheVerifiedOne) {
  // Projects are compared by value, so "007" names project 7.
  EXPECT_EQ(api_.Get("/number?project_id=007").Ok(), 7);
  EXPECT_EQ(api_.Get("/number?project_id=8").Summary(), "403 3000 无权限访问");
  // Zero is rejected as an invalid id before any question of access arises.
  EXPECT_EQ(api_.Get("/number?project_id=0").message, "invalid project_id: 0");
  EXPECT_EQ(api_.Get("/text?project_id=007").Ok(), "7");
  // Text that is no number cannot name the verified project, so this route answers forbidden
  // rather than malformed.
  EXPECT_EQ(api_.Get("/text?project_id=abc").code, kErrForbidden);
  EXPECT_EQ(api_.Get("/text").Summary(), "400 1000 project_id is required");
  // Naming a project in the query is not enough: without a verified caller there is no scope to
  // give a tool.
  EXPECT_EQ(api_.Get("/public/tool?project_id=7").Summary(), "401 2000 未认证");
  EXPECT_TRUE(logs_.Contains("工具执行无项目归属"));
}

TEST_F(SurfaceTest, EveryRequestPassesTheGlobalChain) {
  // The path is bound for POST only, so a DELETE finds no route, yet it still passes the request
  // id and the logger.
  const auto unknown = unsigned_.With("X-Request-Id", "abc").Delete("/notes");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found");
  EXPECT_EQ(unknown.headers.Get("X-Request-Id"), "abc");
  auto record = logs_.Find("http_request").value();
  EXPECT_EQ(record.fields["request_id"], "abc");
  EXPECT_EQ(record.fields["status"], "404");
  EXPECT_EQ(record.fields["ip"], "127.0.0.1");

  // Both origins get 204; only the allowed one is echoed in the header, which is what the browser
  // goes by.
  for (const std::string origin : {"https://app.example", "https://other.example"}) {
    const auto preflight =
        unsigned_.With("Origin", origin).Send({.method = "OPTIONS", .url = "/who"});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers.Get("Access-Control-Allow-Origin"),
              origin.contains("app") ? origin : "");
  }

  const auto crashed = unsigned_.Get("/public/shares/s3cr3t/meta?crash");
  EXPECT_EQ(crashed.status, 500);
  EXPECT_EQ(crashed.body, R"({"code":500,"msg":"internal server error"})");
  // The recovery record carries the same id as the reply, so a crash can be traced from what the
  // client received.
  EXPECT_EQ(logs_.Find("panic recovered").value().fields["request_id"],
            crashed.headers.Get("X-Request-Id"));
  // Only the DELETE counts: Cors answered the preflights before the logger, and the crash unwound
  // past it.
  EXPECT_EQ(logs_.Count("http_request"), 1);

  EXPECT_EQ(unsigned_.Get("/public/shares/s3cr3t/meta").status, 429);
  // Find returns the newest record, here the 429, with the token masked in its path.
  EXPECT_EQ(logs_.Find("http_request").value().fields["path"], "/api/v1/public/shares/:token/meta");
  // Searches the whole log, so the record of the crash must not hold the token either.
  EXPECT_THAT(logs_.Text(), testing::Not(testing::HasSubstr("s3cr3t")));
}

TEST_F(SurfaceTest, ServesTheWebFiles) {
  const test::ApiClient browser(served_.url());
  // The routes are bound before any file exists, and files written later are served without
  // binding again.
  EXPECT_EQ(browser.Get("/").status, 404);
  web_.Write("index.html", "home");
  web_.Write("projects/7/index.html", "site");
  EXPECT_EQ(browser.Get("/").body, "home");
  EXPECT_EQ(browser.Get("/web/").body, "home");
  EXPECT_EQ(browser.Get("/public/projects/7/").body, "site");
  // An unknown path is a plain 404; it does not fall back to the index page.
  EXPECT_EQ(browser.Get("/dashboard/settings").status, 404);
}

}  // namespace
}  // namespace loom::corvane::handler
