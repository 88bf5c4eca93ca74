#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/json/json.h"
#include "corvane/ws/hub.h"

namespace loom::corvane::agent {

// What a dashboard event says about a queued task, an agent run or an optimisation.
struct TaskEventPayload {
  std::string task_id;  // Or the id of the run or report.
  std::string title;
  std::string task_type;
  std::string status;
  int64_t progress = 0;
  std::string message;
  std::string log_level;
  Json output;
  std::string error;
  int64_t timestamp = 0;  // Unix milliseconds; set on sending.
};
JSON_FIELDS(TaskEventPayload, task_id,
            OMIT_EMPTY(title, task_type, status, progress, message, log_level, output, error),
            timestamp);

// Tells the dashboards what the agents do. Never waits or fails. Thread-safe and cheap to copy.
class EventBroadcaster {
 public:
  EventBroadcaster(ws::Hub& hub, Clock& clock) : hub_(hub), clock_(clock) {}

  void BroadcastTaskEvent(std::string_view type, TaskEventPayload payload) const;
  // Sends one line of a task's log; nothing is stored.
  void AppendLog(std::string_view task_id, std::string_view level, std::string message) const;
  // Whether a dashboard is connected to be sent anything.
  bool Watched() const { return hub_.ClientCount() > 0; }

 private:
  ws::Hub& hub_;
  Clock& clock_;
};

}  // namespace loom::corvane::agent
