#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/json/json.h"
#include "corvane/model/event.h"

namespace loom::corvane::tools {

// An outside fact that a model or the poller proposes as an event.
struct CandidateEvent {
  std::string event_type;
  std::string source_event_id;
  std::string title;
  std::string content;
  std::string priority;
  JsonMap payload;
};
JSON_FIELDS(CandidateEvent, event_type, source_event_id, title, content, priority, payload);

// Checks the candidate and ties it to the project. Its type decides its source, and its id gets the
// project's prefix, so that publishing it twice stores it once.
Result<model::Event> BuildMarketEvent(const Context& ctx, const std::string& project_id,
                                      CandidateEvent candidate);

Result<uint64_t> ParseProjectUint(std::string_view project_id);

}  // namespace loom::corvane::tools
