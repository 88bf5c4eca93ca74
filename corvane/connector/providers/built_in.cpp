/*
 * Registers a builder for each built-in connector type, together with the settings that the type
 * declares. Most go through one template, which hands the constructor the clock and then either
 * service origins or the address guard; Twitter and Polymarket have builders of their own. A
 * builder does its work only when it is called with an id and a configuration.
 */
#include "corvane/connector/providers/built_in.h"

#include "corvane/connector/chat/dingtalk.h"
#include "corvane/connector/chat/discord.h"
#include "corvane/connector/chat/feishu.h"
#include "corvane/connector/chat/slack.h"
#include "corvane/connector/chat/telegram.h"
#include "corvane/connector/email/email.h"
#include "corvane/connector/market/polymarket.h"
#include "corvane/connector/stored_config.h"
#include "corvane/connector/twitter/twitter.h"

namespace loom::corvane::connector {
namespace {

template <typename Connector>
Factory::Builder BuilderOf(Clock& clock, auto... origins) {
  // The origins are copied into the builder, because the default origins of AddBuiltInProviders
  // are a temporary that is gone once it returns. The clock is only referred to, and must outlive
  // the builder.
  return [&clock, origins...](const std::string& id, Json config) -> Result<InstancePtr> {
    return std::make_shared<Connector>(id, std::move(config), clock, origins...);
  };
}

Factory::Builder TwitterBuilder(const secrets::Cipher& cipher, Clock& clock,
                                const http::AddressGuard& guard) {
  // Here the cipher, too, is held by reference and must outlive the builder; the guard is copied.
  return [&, guard](const std::string& /*id*/, const Json& config) -> Result<InstancePtr> {
    // Decryption takes the configuration as text, so it is encoded again first. A failure here or
    // in reading the settings becomes the builder's error.
    const Json plain = TRY(DecryptConfigMap(cipher, config.Encode()), "decrypt twitter config");
    return std::make_shared<TwitterConnector>(TRY(TwitterConfig::Read(plain)), clock, guard);
  };
}

}  // namespace

void AddBuiltInProviders(Factory& factory, const secrets::Cipher& cipher, Clock& clock,
                         const http::AddressGuard& guard, const ServiceOrigins& origins) {
  using Type = model::ConnectorType;
  factory.Add(Type::kFeishu, FeishuConnector::kSettings,
              BuilderOf<FeishuConnector>(clock, origins.feishu));
  factory.Add(Type::kTelegram, TelegramConnector::kSettings,
              BuilderOf<TelegramConnector>(clock, origins.telegram));
  factory.Add(Type::kDingtalk, DingTalkConnector::kSettings,
              BuilderOf<DingTalkConnector>(clock, guard));
  factory.Add(Type::kEmail, EmailConnector::kSettings, BuilderOf<EmailConnector>(clock, guard));
  factory.Add(Type::kTwitter, TwitterConfig::kSettings, TwitterBuilder(cipher, clock, guard));
  factory.Add(Type::kDiscord, DiscordConnector::kSettings,
              BuilderOf<DiscordConnector>(clock, origins.discord, origins.discord_gateway));
  factory.Add(Type::kSlack, SlackConnector::kSettings,
              BuilderOf<SlackConnector>(clock, origins.slack));
  factory.Add(Type::kPolymarket, market::PolymarketConfig::kSettings,
              market::PolymarketBuilder(clock, guard));
}

}  // namespace loom::corvane::connector
