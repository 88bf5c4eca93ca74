#pragma once

#include <string>
#include <string_view>

#include "base/http/client/client.h"
#include "base/json/json.h"

namespace loom::corvane::connector {

// The Bot API of one Telegram bot. The token is part of every address, and of no error.
// Thread-safe.
class TelegramApi {
 public:
  TelegramApi(std::string_view origin, std::string_view bot_token);

  // Posts the form and gives the answer's "result".
  Result<RawJson> Call(const Context& ctx, std::string_view method, const http::Query& form,
                       Duration timeout = kTimeout) const;
  Result<void> CheckToken(const Context& ctx) const;

 private:
  static constexpr Duration kTimeout = 15s;

  const std::string base_;
  const http::Client client_;
};

}  // namespace loom::corvane::connector
