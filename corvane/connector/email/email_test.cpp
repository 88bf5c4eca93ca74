/*
 * Sends mail from EmailConnector, and once from SendSmtp directly, to a test mail server, then
 * checks both the answer and what the server received. Each test starts the server with the
 * security it needs before it calls Send, which builds a fresh connector from that server's
 * settings. Time comes from a manual clock, so a deadline can pass without waiting for it.
 */
#include "corvane/connector/email/email.h"

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/basics/manual_clock.h"
#include "testing/basics/scoped_env.h"
#include "testing/mail_server/mail_server.h"

namespace loom::corvane::connector {
namespace {

using Security = test::MailServer::Security;
using ::testing::ElementsAre, ::testing::HasSubstr, ::testing::StartsWith;

class EmailTest : public ::testing::Test {
 protected:
  // `more` overrides members of the server's configuration, and `allowed` lists the hosts that the
  // address guard lets through. The server must have been emplaced, since it is dereferenced here.
  Result<ExecuteResult> Send(const std::string& tool, const Json& params, const Json& more = {},
                             const std::vector<std::string>& allowed = {"localhost"}) {
    return EmailConnector("email", server->ConnectorConfig().Merge(more), clock,
                          http::PublicAddressGuard(allowed))
        .ExecuteApproved(ctx, {.tool = tool, .params = params});
  }
  static Json Letter(const Json& to) { return {{"to", to}, {"subject", "周报"}, {"body", "b"}}; }

  const Context ctx = Context::Background();
  test::ManualClock clock;
  std::optional<test::MailServer> server;
};

TEST_F(EmailTest, DeliversLettersAndNotifications) {
  server.emplace();
  // One byte more than fits a base64 line. The first 57 bytes make 19 groups of "YWFh", which is
  // 76 characters, and the last byte becomes "YQ==" on a line of its own.
  const std::string body(58, 'a');
  // The 5 in cc is not a text and is dropped. The cc address does get the mail, but is not listed
  // in the output.
  const auto sent = MUST(
      Send("send_email", Letter("bob@x").Set("cc", Json::Array({"cy@x", 5})).Set("body", body)));
  EXPECT_EQ(sent.output["recipients"], Json::Array({"bob@x"}));
  const test::ReceivedMail mail = server->Mails().at(0);
  EXPECT_THAT(mail.to, ElementsAre("bob@x", "cy@x"));
  EXPECT_EQ(mail.subject, "周报");
  EXPECT_EQ(mail.body, body);
  EXPECT_EQ(mail.at, clock.Now().Unix());
  EXPECT_THAT(mail.raw, StartsWith("From: Ann <ann@x>\r\nTo: bob@x\r\nCc: cy@x\r\n"));
  EXPECT_THAT(mail.raw, HasSubstr("\r\n\r\n" + Repeat("YWFh", 19) + "\r\nYQ==\r\n"));

  // Without a title the subject becomes the heading. The message shows that "<" is escaped while
  // the line break still turns into "<br>".
  MUST(Send("send_notification_email",
            Letter("bob@x").Set("message", "a<b\nc").Set("severity", "warn")));
  EXPECT_THAT(server->Mails().at(1).body,
              HasSubstr(R"(<h2 style="color:#ffc107;">[WARN] 周报</h2>)"));
  EXPECT_THAT(server->Mails().at(1).body, HasSubstr("\na&lt;b<br>c\n"));
}

TEST_F(EmailTest, ARefusalMeansThatNobodyGetsTheMail) {
  server.emplace();
  const auto refusal = [&](const Json& to, const Json& config = {}) {
    return test::ErrorText(Send("send_email", Letter(to), config));
  };
  // One unknown recipient stops the mail for bob as well, which the last check of this test
  // confirms.
  EXPECT_EQ(refusal(Json::Array({"bob@x", "nobody@x"})), "550 no such user");
  EXPECT_THAT(refusal("bob@x", {{"password", "wrong"}}), StartsWith("535 "));
  // A line break in an address could smuggle in a further SMTP command, and one in the sender's
  // name a further header; both are refused.
  EXPECT_THAT(refusal("bob@x>\r\nRCPT TO:<eve@x"), HasSubstr("CR or LF"));
  EXPECT_THAT(refusal("bob@x", {{"from_name", "A\nBcc: eve@x"}}), HasSubstr("CR or LF"));
  // No address is left in this list, so the tool gives a failed result and not an error, hence the
  // different check.
  EXPECT_TRUE(MUST(Send("send_email", Letter(Json::Array({1})))).failed());

  // Moves the clock by the full send timeout, but only once the server has stalled: by then the
  // deadline is set, so the jump is sure to pass it.
  const std::jthread impatient([&] {
    if (test::Eventually([&] { return server->Stalled(); })) clock.Advance(60s);
  });
  EXPECT_THAT(refusal("slow@x"), HasSubstr("deadline"));
  EXPECT_TRUE(server->Mails().empty());
}

TEST_F(EmailTest, ReachesAMailServerOnThisMachineOnlyWhereAllowed) {
  server.emplace();
  for (const std::string host : {"127.0.0.1", "localhost", "127.1", "::1"}) {
    EXPECT_THAT(test::ErrorText(Send("send_email", Letter("bob@x"), {{"smtp_host", host}}, {})),
                HasSubstr(" is blocked"))
        << host;
  }
  EmailConnector unlisted("email", server->ConnectorConfig(), clock, http::PublicAddressGuard({}));
  EXPECT_THAT(test::ErrorText(unlisted.Health(ctx)),
              HasSubstr(R"(access to "127.0.0.1" is blocked)"));
  EXPECT_TRUE(server->Mails().empty());
  // The same server is reached once its host is listed, so the refusals above came from the guard
  // and not from the connection.
  EXPECT_TRUE(MUST(Send("send_email", Letter("bob@x"), {}, {"127.0.0.1"})).done());
}

TEST_F(EmailTest, StartTlsNeedsATrustedCertificate) {
  server.emplace(Security::kStartTls);
  EXPECT_THAT(test::ErrorText(Send("send_email", Letter("bob@x"))), HasSubstr("verify failed"));
  // OpenSSL reads its trusted certificates from this file, so from here on the server's
  // certificate is accepted.
  const test::ScopedEnv trust("SSL_CERT_FILE", server->certificate_path());
  // Trust alone is not enough: the certificate is not valid for the name "localhost", so the host
  // is checked as well.
  EXPECT_THAT(test::ErrorText(Send("send_email", Letter("bob@x"), {{"smtp_host", "localhost"}})),
              HasSubstr("verify failed"));
  EXPECT_TRUE(MUST(Send("send_email", Letter("bob@x"))).done());
}

TEST_F(EmailTest, ImplicitTlsBeginsWithTheFirstByte) {
  server.emplace(Security::kImplicitTls);
  // Built by hand because the connector turns implicit TLS on only for port 465, while the test
  // server has a port of its own.
  const SmtpAccount account{"127.0.0.1", server->port(), /*implicit_tls=*/true, "ann", "pw"};
  const Mail mail{.from_address = "ann@x", .to = {"bob@x"}, .subject = "s", .body = "b"};
  // The certificate is not trusted yet, and the handshake comes first, so the failure is already
  // one of dialing.
  EXPECT_THAT(test::ErrorText(SendSmtp(ctx, account, mail, clock.Now())),
              StartsWith("dial smtp tls: "));
  const test::ScopedEnv trust("SSL_CERT_FILE", server->certificate_path());
  ASSERT_OK(SendSmtp(ctx, account, mail, clock.Now()));
  EXPECT_EQ(server->Mails().at(0).body, "b");
}

}  // namespace
}  // namespace loom::corvane::connector
