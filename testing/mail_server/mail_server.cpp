/*
 * Runs an SMTP server as a Python child process and learns about it through files in a temporary
 * directory: its port, its log and the mails it received. The constructor returns once the port
 * file is there or the wait has failed, and Mails reads the directory afresh at each call.
 */
#include "testing/mail_server/mail_server.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "testing/basics/assertions.h"
#include "testing/mail_server/resources.h"

namespace loom::test {
namespace {

using Security = MailServer::Security;

void MakeCertificate(const TempDir& dir) {
  const auto arguments = SplitWords(
      "req -x509 -newkey ed25519 -nodes -keyout key.pem -out cert.pem -subj /CN=test "
      "-addext subjectAltName=IP:127.0.0.1");
  MUST(os::Run(Context::Background(), {.program = "openssl", .args = arguments, .dir = dir.path()})
           .outcome);
}

std::string ModeOf(Security security) {
  if (security == Security::kPlain) return "plain";
  return security == Security::kStartTls ? "starttls" : "tls";
}

os::Process Serve(const TempDir& dir, Security security) {
  // Made before the process starts, so that the server finds it. In plain mode there is no
  // certificate file.
  if (security != Security::kPlain) MakeCertificate(dir);
  return MUST(os::Process::Start({.program = "/usr/bin/python3",
                                  .args = {"-c", std::string(resources::kServer), ModeOf(security)},
                                  .dir = dir.path(),
                                  .output_file = dir.Path("log")}));
}

}  // namespace

// The directory is declared before the process, so it exists when the server starts and is removed
// only after the process object is gone.
MailServer::MailServer(Security security) : process_(Serve(dir_, security)) {
  EXPECT_TRUE(Eventually([&] { return dir_.Exists("port"); })) << dir_.Read("log");
  port_ = ParseInt(dir_.Read("port")).value_or(0);
}

Json MailServer::ConnectorConfig() const {
  return {{"smtp_host", "127.0.0.1"}, {"smtp_port", port_}, {"username", "ann"},
          {"password", "pw"},         {"from_name", "Ann"}, {"from_address", "ann@x"}};
}

Json MailServer::Registration(std::string_view permission) const {
  return {{"name", "邮件"},
          {"type", "email"},
          {"provider", "email"},
          {"permission", permission},
          {"config", ConnectorConfig()}};
}

std::vector<ReceivedMail> MailServer::Mails() const {
  std::vector<ReceivedMail> mails;
  // The number of mails read so far is also the next file's number: with mail-0 and mail-1
  // present, the missing mail-2 ends the loop.
  for (std::string name; dir_.Exists(name = fmt::format("mail-{}", mails.size()));) {
    mails.push_back(MUST(json::Decode<ReceivedMail>(dir_.Read(name))));
  }
  return mails;
}

}  // namespace loom::test
