#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

// Where a chat connector's configuration says that the engine's own messages go.
namespace loom::corvane::notify {

// Ids are configured as texts or as numbers.
std::string SettingText(const Json& value);

Result<std::string> TelegramChat(const Json& config);

// The parameters of Feishu's "send_message" for a plain text.
Result<Json> FeishuTextParams(const Json& config, std::string_view text);

}  // namespace loom::corvane::notify
