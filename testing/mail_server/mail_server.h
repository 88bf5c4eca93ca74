#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/os/run.h"
#include "testing/basics/temp_dir.h"

namespace loom::test {

// A mail as its recipient reads it.
struct ReceivedMail {
  std::vector<std::string> to;  // Of the envelope.
  std::string subject;
  std::string body;
  int64_t at = 0;  // The Date header, in Unix seconds.
  std::string raw;
};
JSON_FIELDS(ReceivedMail, to, subject, body, at, raw);

// An SMTP server that we did not write, on loopback. It admits the user "ann" with the password
// "pw", refuses the recipient "nobody@x" and never answers for "slow@x".
class MailServer {
 public:
  enum class Security { kPlain, kStartTls, kImplicitTls };

  explicit MailServer(Security security = Security::kPlain);

  int64_t port() const { return port_; }
  // The self-signed certificate, for 127.0.0.1 only.
  std::string certificate_path() const { return dir_.Path("cert.pem"); }

  // The settings of an e-mail connector that sends through this server.
  Json ConnectorConfig() const;
  // The body of the request that registers such a connector with an engine.
  Json Registration(std::string_view permission = "write_auto") const;

  // In the order of arrival.
  std::vector<ReceivedMail> Mails() const;
  // Whether a sender is waiting on "slow@x".
  bool Stalled() const { return dir_.Exists("stalled"); }

 private:
  const TempDir dir_;
  os::Process process_;
  int64_t port_ = 0;
};

}  // namespace loom::test
