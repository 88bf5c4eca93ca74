#include "corvane/flow/offline_tasks.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::flow {

using model::OfflineTask;
using Status = model::OfflineTaskStatus;

Result<OfflineTask> OfflineTaskService::Create(const Context& ctx, NewOfflineTask input) const {
  // A text longer than its column is refused before the texts move into the row.
  TRY(db::CheckTextLengths(OfflineTask::Table(), {{"instance_id", input.instance_id},
                                                  {"node_id", input.node_id},
                                                  {"title", input.title},
                                                  {"assignee", input.assignee},
                                                  {"priority", input.priority},
                                                  {"web_url", input.web_url}}));
  const Time now = clock_.Now();
  OfflineTask task{
      .task_id = fmt::format("ot_{}_{}", now.Format("%Y%m%d%H%M%S"), now.UnixNano() % 100'000),
      .instance_id = std::move(input.instance_id),
      .node_id = std::move(input.node_id),
      .title = std::move(input.title),
      .description = std::move(input.description),
      .assignee = std::move(input.assignee),
      .deadline = input.deadline,
      .priority = std::move(input.priority),
      .web_url = std::move(input.web_url),
      .status = Status::kPending,
      .thread_context = "[]"};
  TRY(db_.Create(ctx, task));
  return task;
}

Result<std::vector<OfflineTask>> OfflineTaskService::List(const Context& ctx,
                                                          std::string_view status,
                                                          int64_t limit) const {
  return db_.From<OfflineTask>(ctx)
      .WhereIfSet("status = ?", status)
      .Order("created_at DESC")
      .Limit(limit)
      .Find();
}

Result<void> OfflineTaskService::Complete(const Context& ctx, std::string_view task_id,
                                          std::string feedback) const {
  return Close(ctx, task_id,
               {{"status", Status::kCompleted},
                {"feedback", std::move(feedback)},
                {"completed_at", db_.Now()}});
}

Result<void> OfflineTaskService::Reject(const Context& ctx, std::string_view task_id,
                                        std::string feedback) const {
  return Close(ctx, task_id, {{"status", Status::kRejected}, {"feedback", std::move(feedback)}});
}

Result<void> OfflineTaskService::AskForHelp(const Context& ctx, std::string_view task_id) const {
  return Close(ctx, task_id, {{"status", Status::kNeedHelp}});
}

Result<void> OfflineTaskService::Close(const Context& ctx, std::string_view task_id,
                                       const db::Assignments& changes) const {
  const int64_t closed = TRY(
      db_.From<OfflineTask>(ctx)
          .Where("task_id = ? AND status IN (?, ?)", task_id, Status::kPending, Status::kInProgress)
          .Update(changes));
  if (closed == 0) return AppError(kErrNotFound, "线下任务不存在或已完成");
  return {};
}

Result<size_t> OfflineTaskService::AppendThreadMessage(const Context& ctx, std::string_view task_id,
                                                       ThreadMessage message) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<size_t> {
    const auto row = tx.From<OfflineTask>(ctx).Where("task_id = ?", task_id);
    const OfflineTask task =
        TRY_OR(row.ForUpdate().First(), AppError(kErrNotFound, "线下任务不存在"));
    Json thread = Json::ParseOrNull(task.thread_context);
    // The texts move into the thread: a list of entries would copy them.
    Json entry = Json::Object();
    entry.Set("role", message.role.empty() ? std::string("user") : std::move(message.role));
    entry.Set("content", std::move(message.content));
    entry.Set("timestamp", clock_.Now().Rfc3339());
    thread.Push(std::move(entry));
    TRY(row.Update({{"thread_context", thread.Encode()}}));
    return thread.size();
  });
}

}  // namespace loom::corvane::flow
