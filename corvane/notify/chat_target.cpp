/*
 * Works out from a connector's configuration where a chat message goes. Ids pass through
 * SettingText() first, and a blank one becomes an error that names the missing setting.
 */
#include "corvane/notify/chat_target.h"

#include "base/core/text.h"

namespace loom::corvane::notify {

std::string SettingText(const Json& value) {
  // The number 42 and the text " 42 " both give "42".
  return value.IsNumber() ? std::string(value.NumberText()) : Trim(value.String());
}

Result<std::string> TelegramChat(const Json& config) {
  const std::string chat = SettingText(config["notify_chat_id"]);
  if (chat.empty()) return Error("telegram 连接器未配置 notify_chat_id");
  return chat;
}

Result<Json> FeishuTextParams(const Json& config, std::string_view text) {
  const std::string receiver = SettingText(config["notify_receive_id"]);
  if (receiver.empty()) return Error("feishu 连接器未配置 notify_receive_id");
  // A blank id type falls back to "chat_id". The content is itself encoded JSON held in a string,
  // which is the form Feishu takes for a message.
  return Json{{"receive_id_type",
               FirstNonEmpty({SettingText(config["notify_receive_id_type"]), "chat_id"})},
              {"receive_id", receiver},
              {"msg_type", "text"},
              {"content", json::Encode({{"text", text}})}};
}

}  // namespace loom::corvane::notify
