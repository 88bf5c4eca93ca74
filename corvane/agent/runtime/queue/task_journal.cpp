/*
 * Writes a task's log lines to the database and passes them, with task events, to the dashboards,
 * and builds the query that reads the lines back. Log handles a line at once, while Open only
 * reserves a row inside the caller's transaction.
 */
#include "corvane/agent/runtime/queue/task_journal.h"

#include "base/log/log.h"

namespace loom::corvane::agent {
namespace {

constexpr int64_t kDefaultLines = 200;
constexpr int64_t kMaxLines = 1000;

}  // namespace

// The line is moved on from the row to the dashboards, so that a long one is held once.
void TaskJournal::Log(const std::string& task_id, std::string message,
                      std::string_view level) const {
  model::AgentTaskLog line{.task_id = task_id,
                           .level = std::string(level),
                           .event_type = "log",
                           .message = std::move(message)};
  // The background context lets a line be stored even after the task's own context has ended. A
  // failed insert is only warned of, and the line still goes to the dashboards.
  log::WarnIfFailed(db_.Create(Context::Background(), line),
                    "agent_task_logs 行未落库 ⇒ 该日志仅经 WS 瞬时可见，刷新后不可读回",
                    {{"task_id", task_id}, {"log_level", level}});
  events_.AppendLog(task_id, level, std::move(line.message));
}

Result<uint64_t> TaskJournal::Open(const Context& ctx, const db::Database& tx,
                                   const std::string& task_id) const {
  model::AgentTaskLog line{.task_id = task_id, .level = "info", .event_type = "log"};
  // Written through `tx`, not db_, so a rollback removes the row too.
  TRY(tx.Create(ctx, line));
  return line.id;
}

void TaskJournal::AnnounceTask(std::string_view event, const model::TaskQueue& task) const {
  Announce(event, {.task_id = task.task_id,
                   .title = task.title,
                   .task_type = task.task_type,
                   .status = task.status});
}

db::Query<model::AgentTaskLog> TaskJournal::GetTaskLogs(const Context& ctx,
                                                        std::string_view task_id,
                                                        int64_t limit) const {
  // The id orders lines that share a created_at. A limit of 1001 becomes 200, not 1000.
  return db_.From<model::AgentTaskLog>(ctx)
      .Where("task_id = ?", task_id)
      .Order("created_at DESC, id DESC")
      .Limit(limit >= 1 && limit <= kMaxLines ? limit : kDefaultLines);
}

}  // namespace loom::corvane::agent
