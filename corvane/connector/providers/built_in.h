#pragma once

#include <string>

#include "base/core/clock.h"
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
// stop a connector from being built; its calls fail instead.
void AddBuiltInProviders(Factory& factory, const secrets::Cipher& cipher, Clock& clock,
                         const ServiceOrigins& origins = {});

}  // namespace loom::corvane::connector
