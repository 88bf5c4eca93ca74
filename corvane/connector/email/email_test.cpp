#include "corvane/connector/email/email.h"

#include <gmock/gmock.h>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/run.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/scoped_env.h"
#include "testing/basics/temp_dir.h"

namespace loom::corvane::connector {
namespace {

using ::testing::HasSubstr, ::testing::StartsWith;

// An SMTP server that we did not write. Its argument is "plain", "starttls" or "tls". It leaves its
// port in the file "port" and each mail, decoded, in "mail".
constexpr auto kServer = R"(
import asyncio, email, email.policy, json, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult
mode = sys.argv[1]
tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
if mode != "plain": tls.load_cert_chain("cert.pem", "key.pem")
def publish(name, text):
    with open("draft", "w") as draft: draft.write(text)
    os.rename("draft", name)
def login(server, session, envelope, mechanism, given):
    return AuthResult(success=(mechanism, *given) == ("PLAIN", b"ann", b"pw"), handled=False)
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address == "slow@x": publish("stalled", ""); await asyncio.sleep(600)
        if address == "nobody@x": return "550 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        mail = email.message_from_bytes(envelope.content, policy=email.policy.default)
        publish("mail", json.dumps({
            "to": envelope.rcpt_tos, "raw": envelope.content.decode(), "subject": mail["Subject"],
            "body": mail.get_content(), "at": mail["Date"].datetime.timestamp()}))
        return "250 OK"
async def serve():
    server = await asyncio.get_running_loop().create_server(
        lambda: SMTP(Handler(), hostname="test", authenticator=login, auth_required=True,
                     auth_require_tls=mode == "starttls",
                     tls_context=tls if mode == "starttls" else None),
        "127.0.0.1", 0, ssl=tls if mode == "tls" else None)
    publish("port", str(server.sockets[0].getsockname()[1]))
    await server.serve_forever()
asyncio.run(serve())
)";

class EmailTest : public ::testing::Test {
 protected:
  void Serve(const std::string& mode) {
    if (mode != "plain") {
      MUST(os::Run(ctx, {.program = "openssl",
                         .args = SplitWords(
                             "req -x509 -newkey ed25519 -nodes -keyout key.pem -out "
                             "cert.pem -subj /CN=test -addext subjectAltName=IP:127.0.0.1"),
                         .dir = dir.path()})
               .outcome);
    }
    server.emplace(MUST(os::Process::Start({.program = "/usr/bin/python3",
                                            .args = {"-c", kServer, mode},
                                            .dir = dir.path(),
                                            .output_file = dir.Path("log")})));
    ASSERT_TRUE(test::Eventually([&] { return dir.Exists("port"); })) << dir.Read("log");
    port = ParseInt(dir.Read("port")).value();
  }

  Result<ExecuteResult> Send(const std::string& tool, const Json& params, const Json& more = {}) {
    const Json config =
        Json{{"smtp_host", "127.0.0.1"}, {"smtp_port", port},  {"username", "ann"},
             {"password", "pw"},         {"from_name", "Ann"}, {"from_address", "ann@x"}}
            .Merge(more);
    return EmailConnector("email", config, clock)
        .ExecuteApproved(ctx, {.tool = tool, .params = params});
  }
  static Json Letter(const Json& to) { return {{"to", to}, {"subject", "周报"}, {"body", "b"}}; }
  Json Received() const { return Json::ParseOrNull(dir.Read("mail")); }

  const Context ctx = Context::Background();
  const test::TempDir dir;
  test::ManualClock clock;
  std::optional<os::Process> server;
  int64_t port = 0;
};

TEST_F(EmailTest, DeliversLettersAndNotifications) {
  Serve("plain");
  const std::string body(58, 'a');
  const auto sent = MUST(
      Send("send_email", Letter("bob@x").Set("cc", Json::Array({"cy@x", 5})).Set("body", body)));
  EXPECT_EQ(sent.output["recipients"], Json::Array({"bob@x"}));
  const Json mail = Received();
  EXPECT_EQ(mail["to"], Json::Array({"bob@x", "cy@x"}));
  EXPECT_EQ(mail["subject"], "周报");
  EXPECT_EQ(mail["body"], body);
  EXPECT_EQ(mail["at"].Int(), clock.Now().Unix());
  EXPECT_THAT(mail["raw"].String(), StartsWith("From: Ann <ann@x>\r\nTo: bob@x\r\nCc: cy@x\r\n"));
  EXPECT_THAT(mail["raw"].String(), HasSubstr("\r\n\r\n" + Repeat("YWFh", 19) + "\r\nYQ==\r\n"));

  MUST(Send("send_notification_email",
            Letter("bob@x").Set("message", "a<b\nc").Set("severity", "warn")));
  EXPECT_THAT(Received()["body"].String(),
              HasSubstr(R"(<h2 style="color:#ffc107;">[WARN] 周报</h2>)"));
  EXPECT_THAT(Received()["body"].String(), HasSubstr("\na&lt;b<br>c\n"));
}

TEST_F(EmailTest, ARefusalMeansThatNobodyGetsTheMail) {
  Serve("plain");
  const auto refusal = [&](const Json& to, const Json& config = {}) {
    return test::ErrorText(Send("send_email", Letter(to), config));
  };
  EXPECT_EQ(refusal(Json::Array({"bob@x", "nobody@x"})), "550 no such user");
  EXPECT_THAT(refusal("bob@x", {{"password", "wrong"}}), StartsWith("535 "));
  EXPECT_THAT(refusal("bob@x>\r\nRCPT TO:<eve@x"), HasSubstr("CR or LF"));
  EXPECT_THAT(refusal("bob@x", {{"from_name", "A\nBcc: eve@x"}}), HasSubstr("CR or LF"));
  EXPECT_TRUE(MUST(Send("send_email", Letter(Json::Array({1})))).failed());

  const std::jthread impatient([&] {
    if (test::Eventually([&] { return dir.Exists("stalled"); })) clock.Advance(60s);
  });
  EXPECT_THAT(refusal("slow@x"), HasSubstr("deadline"));
  EXPECT_FALSE(dir.Exists("mail"));
}

TEST_F(EmailTest, StartTlsNeedsATrustedCertificate) {
  Serve("starttls");
  EXPECT_THAT(test::ErrorText(Send("send_email", Letter("bob@x"))), HasSubstr("verify failed"));
  const test::ScopedEnv trust("SSL_CERT_FILE", dir.Path("cert.pem"));
  EXPECT_THAT(test::ErrorText(Send("send_email", Letter("bob@x"), {{"smtp_host", "localhost"}})),
              HasSubstr("verify failed"));
  EXPECT_TRUE(MUST(Send("send_email", Letter("bob@x"))).done());
}

TEST_F(EmailTest, ImplicitTlsBeginsWithTheFirstByte) {
  Serve("tls");
  const SmtpAccount account{"127.0.0.1", port, /*implicit_tls=*/true, "ann", "pw"};
  const Mail mail{.from_address = "ann@x", .to = {"bob@x"}, .subject = "s", .body = "b"};
  EXPECT_THAT(test::ErrorText(SendSmtp(ctx, account, mail, clock.Now())),
              StartsWith("dial smtp tls: "));
  const test::ScopedEnv trust("SSL_CERT_FILE", dir.Path("cert.pem"));
  ASSERT_OK(SendSmtp(ctx, account, mail, clock.Now()));
  EXPECT_EQ(Received()["body"], "b");
}

}  // namespace
}  // namespace loom::corvane::connector
