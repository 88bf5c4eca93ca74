#pragma once

#include <cstdint>
#include <string>

#include "base/core/context.h"
#include "base/http/client/host_address.h"
#include "corvane/connector/email/mail.h"

namespace loom::corvane::connector {

struct SmtpAccount {
  std::string host;
  int64_t port = 0;
  bool implicit_tls = false;  // Otherwise TLS begins when the server offers STARTTLS.
  std::string username;
  std::string password;
  http::AddressGuard guard;  // Sees each address of the host before it is tried.
};

// Delivers one mail over a connection of its own, within the life of `ctx`. It always logs in, and
// sends the password only under TLS or to this machine. When one recipient is refused, none gets
// the mail.
Result<void> SendSmtp(const Context& ctx, const SmtpAccount& account, const Mail& mail, Time now);

}  // namespace loom::corvane::connector
