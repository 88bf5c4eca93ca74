#include "corvane/agent/events/event_broadcaster.h"

#include "base/log/log.h"

namespace loom::corvane::agent {

void EventBroadcaster::BroadcastTaskEvent(std::string_view type, TaskEventPayload payload) const {
  payload.timestamp = clock_.Now().UnixMilli();
  // The payload is let go of once it is JSON, so that a long text of it is not held twice over.
  Json data(payload);
  payload = TaskEventPayload();
  hub_.BroadcastEvent(type, std::move(data), "agent-engine");
}

void EventBroadcaster::AppendLog(std::string_view task_id, std::string_view level,
                                 std::string message) const {
  BroadcastTaskEvent("task_log", {.task_id = std::string(task_id),
                                  .message = std::move(message),
                                  .log_level = std::string(level)});
  log::Debug("agent log pushed", {{"task_id", task_id}, {"level", level}});
}

}  // namespace loom::corvane::agent
