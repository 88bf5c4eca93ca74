#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "corvane/llm/gateway.h"
#include "corvane/model/event.h"

namespace loom::corvane::event {

// The model answered, and was paid, but what it said cannot be read.
inline constexpr Sentinel kErrUnreadableAnswer{"parse classification JSON"};
inline constexpr Sentinel kErrEmptyAnswer{"llm returned empty output"};

// A model's rating of one event, unchecked. The project is never the model's to give.
struct Classification {
  std::string event_id;
  std::string priority;
  int64_t score = 0;
  double estimated_value = 0;
  std::string strategy_tag;
  std::string summary;
};
JSON_FIELDS(Classification, event_id, priority, score, estimated_value, strategy_tag, summary);

using ClassificationsByEvent = std::map<std::string, Classification>;

// The model is shown an event's content cut to this many bytes, on a character's boundary.
inline constexpr size_t kClassifiedContentBytes = 500;

// Rates the events of one project in one call, at that project's cost. `events` is not empty.
Result<ClassificationsByEvent> ClassifyEvents(const Context& ctx, llm::Gateway& llm,
                                              std::span<const model::Event> events);

}  // namespace loom::corvane::event
