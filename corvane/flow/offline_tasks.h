#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/config/row_room.h"
#include "corvane/model/flow_request.h"

namespace loom::corvane::flow {

struct NewOfflineTask {
  std::string instance_id;
  std::string node_id;
  std::string title;
  std::string description;
  std::string assignee;
  std::optional<Time> deadline;
  std::string priority;
  std::string web_url;
};
JSON_FIELDS(NewOfflineTask, instance_id, node_id, title, description, assignee, deadline, priority,
            web_url);

struct ThreadMessage {
  std::string role;  // Empty means "user".
  std::string content;
};
JSON_FIELDS(ThreadMessage, role, content);

// The work that people do outside the engine, which all projects share. Closing a task moves no
// flow instance. What a caller writes of a task (the task, a closing feedback, a thread's message)
// is weighed in `rows` (config::RowRoom::KeepCharged) as no project's, charged to the project
// whose request writes it, and stays that project's whoever writes to the task later: one past
// the room is refused and writes nothing. Thread-safe.
class OfflineTaskService {
 public:
  OfflineTaskService(db::Database db, const Clock& clock, const config::RowRoom& rows)
      : db_(std::move(db)), clock_(clock), rows_(rows) {}

  Result<model::OfflineTask> Create(const Context& ctx, NewOfflineTask input) const;
  // The tasks listed, newest first; a negative limit is none. The rows are read by the caller,
  // which can take them one at a time through WithThread, since each can carry long texts.
  db::Query<model::OfflineTask> List(const Context& ctx, std::string_view status,
                                     int64_t limit) const;
  // The first task that `task` finds, with its whole thread as `thread_context`; none when it
  // finds none.
  Result<std::optional<model::OfflineTask>> WithThread(
      const Context& ctx, const db::Query<model::OfflineTask>& task) const;

  // Each of these closes an open task for good.
  Result<void> Complete(const Context& ctx, std::string_view task_id, std::string feedback) const;
  Result<void> Reject(const Context& ctx, std::string_view task_id, std::string feedback) const;
  Result<void> AskForHelp(const Context& ctx, std::string_view task_id) const;

  // Works in every status, and gives the length of the thread.
  Result<size_t> AppendThreadMessage(const Context& ctx, std::string_view task_id,
                                     ThreadMessage message) const;

 private:
  // Closes with `changes`, and with the `feedback` that a completion or rejection gives.
  Result<void> Close(const Context& ctx, std::string_view task_id, db::Assignments changes,
                     std::optional<std::string> feedback = std::nullopt) const;

  const db::Database db_;
  const Clock& clock_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::flow
