#include "corvane/ws/event.h"

#include <utility>

namespace loom::corvane::ws {

http::SharedMessage EncodeEvent(std::string_view type, Json data, Time now,
                                std::string_view source) {
  // Built member by member, as a list of members would be copied, and let go of as it is written:
  // the data is held once.
  Json event = Json::Object();
  event.Set("type", type);
  event.Set("data", std::move(data));
  event.Set("timestamp", now.UnixMilli());
  event.Set("source", source);
  return http::SharedMessage(std::move(event).EncodeInParts());
}

}  // namespace loom::corvane::ws
