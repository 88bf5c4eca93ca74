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
  // Built member by member, as the payload's members would be copied, so that a long line is held
  // once until it is sent. The members are those of the payload that a line fills.
  Json data = Json::Object();
  data.Set("task_id", task_id);
  if (!message.empty()) data.Set("message", std::move(message));
  if (!level.empty()) data.Set("log_level", level);
  data.Set("timestamp", clock_.Now().UnixMilli());
  hub_.BroadcastEvent("task_log", std::move(data), "agent-engine");
  log::Debug("agent log pushed", {{"task_id", task_id}, {"level", level}});
}

}  // namespace loom::corvane::agent
