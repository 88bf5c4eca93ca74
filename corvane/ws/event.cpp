#include "corvane/ws/event.h"

#include <utility>

namespace loom::corvane::ws {

std::string EncodeEvent(std::string_view type, Json data, Time now, std::string_view source) {
  const Json event{{"type", type},
                   {"data", std::move(data)},
                   {"timestamp", now.UnixMilli()},
                   {"source", source}};
  return event.Encode();
}

}  // namespace loom::corvane::ws
