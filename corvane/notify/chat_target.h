#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

// Where a chat connector's configuration says that the engine's own messages go.
namespace loom::corvane::notify {

// What a notification or a report reads of its connector's configuration: where the engine's own
// messages go. A configuration is decoded for these members alone, so that its other members
// (a long secret, say) are never built to send a message.
struct MessageSettings {
  Json notify_to;  // E-mail: recipients, a list or a comma-separated text.
  Json notify_chat_id;
  Json notify_receive_id;
  Json notify_receive_id_type;
};
JSON_FIELDS(MessageSettings, notify_to, notify_chat_id, notify_receive_id, notify_receive_id_type);

// Ids are configured as texts or as numbers.
std::string SettingText(const Json& value);

Result<std::string> TelegramChat(const Json& config);

// The parameters of Feishu's "send_message" for a plain text.
Result<Json> FeishuTextParams(const Json& config, std::string_view text);

}  // namespace loom::corvane::notify
