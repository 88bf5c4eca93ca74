/*
 * Posts forms to the Telegram Bot API and unwraps the envelope around its answers. Call returns
 * the "result" for its caller to decode, while CheckToken looks only at "ok".
 */
#include "corvane/connector/chat/telegram_api.h"

namespace loom::corvane::connector {
namespace {

struct BotAnswer {
  bool ok = false;
  int64_t error_code = 0;
  std::string description;
  // Kept undecoded because its shape depends on the method: one user for getMe, a list for
  // getUpdates.
  RawJson result;
};
JSON_FIELDS(BotAnswer, ok, error_code, description, result);

}  // namespace

// Ends in a slash so that a method name can be appended: token "T" and "getMe" end in
// "/botT/getMe".
TelegramApi::TelegramApi(std::string_view origin, std::string_view bot_token)
    : base_(fmt::format("{}/bot{}/", origin, bot_token)) {}

Result<RawJson> TelegramApi::Call(const Context& ctx, std::string_view method,
                                  const http::Query& form, Duration timeout) const {
  // The error context names the method and not the address, which contains the token.
  const auto response =
      TRY(client_.Do(ctx.WithTimeout(timeout), http::PostForm(base_ + std::string(method), form)),
          "telegram API {}", method);
  auto answer = TRY(json::Decode<BotAnswer>(response.body), "decode telegram response");
  if (!answer.ok) return Errorf("telegram error {}: {}", answer.error_code, answer.description);
  return std::move(answer.result);
}

Result<void> TelegramApi::CheckToken(const Context& ctx) const {
  const auto response =
      TRY(client_.Do(ctx.WithTimeout(kTimeout), http::GetRequest(base_ + "getMe")));
  if (!TRY(json::Decode<BotAnswer>(response.body)).ok) return Error("telegram bot token invalid");
  return {};
}

}  // namespace loom::corvane::connector
