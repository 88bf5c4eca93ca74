#pragma once

#include <string>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/events/event_broadcaster.h"
#include "corvane/model/task_queue.h"

namespace loom::corvane::agent {

// What people see of a queued task as it goes: its log lines and its dashboard events. Writing
// never fails or follows a context. Thread-safe and cheap to copy.
class TaskJournal {
 public:
  TaskJournal(db::Database db, EventBroadcaster events) : db_(std::move(db)), events_(events) {}

  void Log(const std::string& task_id, std::string message, std::string_view level = "info") const;
  // For a line that must hold with the change it tells of: Open keeps an empty info line with `tx`,
  // which the caller gives its text in the same transaction, and Show sends that text to the
  // dashboards once it holds. A caller that would put a long text together only to show it asks
  // first whether any dashboard is there to see it.
  Result<uint64_t> Open(const Context& ctx, const db::Database& tx,
                        const std::string& task_id) const;
  void Show(const std::string& task_id, std::string message) const {
    events_.AppendLog(task_id, "info", std::move(message));
  }
  bool Watched() const { return events_.Watched(); }
  void Announce(std::string_view event, TaskEventPayload payload) const {
    events_.BroadcastTaskEvent(event, std::move(payload));
  }
  // With the task's id, title, type and status.
  void AnnounceTask(std::string_view event, const model::TaskQueue& task) const;

  // Newest first. A limit outside 1 to 1000 is 200. A line may be long, so a list reads the rows
  // one at a time.
  db::Query<model::AgentTaskLog> GetTaskLogs(const Context& ctx, std::string_view task_id,
                                             int64_t limit) const;

 private:
  db::Database db_;
  EventBroadcaster events_;
};

}  // namespace loom::corvane::agent
