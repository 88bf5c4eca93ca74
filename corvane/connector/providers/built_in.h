#pragma once

#include <string>

#include "base/core/clock.h"
#include "base/http/client/host_address.h"
#include "corvane/connector/factory.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::connector {

// The services whose address is no part of a connector's configuration. Only tests change them.
struct ServiceOrigins {
  std::string feishu = "https://open.feishu.cn";
  std::string telegram = "https://api.telegram.org";
  std::string slack = "https://slack.com";
  std::string discord = "https://discord.com";
  std::string discord_gateway = "wss://gateway.discord.gg";
};

// Teaches the factory the chat services, e-mail, Twitter and market data. Missing credentials never
// stop a connector from being built; its calls fail instead. The addresses that a connector's
// configuration names (a robot's webhook, a mail server, an API root or a proxy) are reached only
// where `guard` admits them; the services' own hosts are not judged.
void AddBuiltInProviders(Factory& factory, const secrets::Cipher& cipher, Clock& clock,
                         const http::AddressGuard& guard, const ServiceOrigins& origins = {});

}  // namespace loom::corvane::connector
