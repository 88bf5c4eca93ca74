#include "protocol/edge_message.h"

namespace loom::protocol {

std::string Message::Marshal() const { return json::Encode(*this); }

Message NewMessage(std::string_view type, Time now) {
  return {.type = std::string(type), .timestamp = now.UnixMilli()};
}

Result<Message> UnmarshalMessage(std::string_view frame) { return json::Decode<Message>(frame); }

}  // namespace loom::protocol
