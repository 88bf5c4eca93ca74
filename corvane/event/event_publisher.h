#pragma once

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/model/event.h"

namespace loom::corvane::event {

// Takes business events into the engine. Thread-safe.
class EventPublisher {
 public:
  virtual ~EventPublisher() = default;

  // Stores the event, fills in its ids and defaults, and never waits for those who handle it. An
  // outside event that is already stored is a success that leaves `event.id` at 0.
  virtual Result<void> Publish(const Context& ctx, model::Event& event) = 0;
};

}  // namespace loom::corvane::event
