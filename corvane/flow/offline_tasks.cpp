#include "corvane/flow/offline_tasks.h"

#include "base/core/text.h"
#include "base/db/stored_form.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::flow {

using model::OfflineTask;
using Status = model::OfflineTaskStatus;

namespace {

// The most that a thread may hold, as its JSON text: the database keeps no JSON value past 256 MiB,
// and its own form of a thread of many short messages is a little longer than their text.
constexpr int64_t kLongestThread = 250'000'000;
// What a message takes in the thread's text beside its role and content: its keys, its timestamp
// and the punctuation around them.
constexpr size_t kMessageFraming = 96;

}  // namespace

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
      .charged_project_id = llm::ChargedProjectID(ctx),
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
  const uint64_t kept = task.task_id.size() + task.instance_id.size() + task.node_id.size() +
                        task.title.size() + task.description.size() + task.assignee.size() +
                        task.priority.size() + task.web_url.size() + task.thread_context.size();
  TRY(rows_.KeepCharged(ctx, kept, [&] { return db_.Create(ctx, task); }));
  return task;
}

db::Query<OfflineTask> OfflineTaskService::List(const Context& ctx, std::string_view status,
                                                int64_t limit) const {
  return db_.From<OfflineTask>(ctx)
      .WhereIfSet("status = ?", status)
      .Order("created_at DESC")
      .Limit(limit);
}

Result<void> OfflineTaskService::Complete(const Context& ctx, std::string_view task_id,
                                          std::string feedback) const {
  return Close(ctx, task_id, {{"status", Status::kCompleted}, {"completed_at", db_.Now()}},
               std::move(feedback));
}

Result<void> OfflineTaskService::Reject(const Context& ctx, std::string_view task_id,
                                        std::string feedback) const {
  return Close(ctx, task_id, {{"status", Status::kRejected}}, std::move(feedback));
}

Result<void> OfflineTaskService::AskForHelp(const Context& ctx, std::string_view task_id) const {
  return Close(ctx, task_id, {{"status", Status::kNeedHelp}});
}

Result<void> OfflineTaskService::Close(const Context& ctx, std::string_view task_id,
                                       db::Assignments changes,
                                       std::optional<std::string> feedback) const {
  const uint64_t kept = feedback ? feedback->size() : 0;
  const bool weighed = kept > 0;
  if (feedback) changes.push_back({"feedback", std::move(*feedback)});
  // The feedback's text makes the row its writer's to keep; a close without one is made however
  // full the project is.
  if (weighed) changes.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
  const auto close = [&]() -> Result<void> {
    const int64_t closed = TRY(db_.From<OfflineTask>(ctx)
                                   .Where("task_id = ? AND status IN (?, ?)", task_id,
                                          Status::kPending, Status::kInProgress)
                                   .Update(std::move(changes)));
    if (closed == 0) return AppError(kErrNotFound, "线下任务不存在或已完成");
    return {};
  };
  return weighed ? rows_.KeepCharged(ctx, kept, close) : close();
}

Result<size_t> OfflineTaskService::AppendThreadMessage(const Context& ctx, std::string_view task_id,
                                                       ThreadMessage message) const {
  const std::string role = message.role.empty() ? std::string("user") : std::move(message.role);
  const uint64_t kept = role.size() + message.content.size();
  // What the thread's text may hold before the message, its role and the few bytes around them.
  const int64_t room =
      kLongestThread - static_cast<int64_t>(role.size() + message.content.size() + kMessageFraming);
  const auto append = [&](const db::Database& tx) -> Result<size_t> {
    const auto row = tx.From<OfflineTask>(ctx).Where("task_id = ?", task_id);
    // The message is added where the thread is kept, in one statement, so that the earlier
    // messages are neither read back nor written again, and two at once both hold. A thread that
    // is no list counts as an empty one.
    db::Sql appended{
        .text =
            "(CASE WHEN jsonb_typeof(thread_context) = 'array' THEN thread_context ELSE '[]'"
            " END) || jsonb_build_array(jsonb_build_object('role', ?::text, 'content', ?::text,"
            " 'timestamp', ?::text))"};
    appended.values.emplace_back(role);
    appended.values.emplace_back(std::move(message.content));
    appended.values.emplace_back(clock_.Now().Rfc3339());
    db::Assignments changes;
    changes.push_back({"thread_context", std::move(appended)});
    // The message makes the row its writer's to keep.
    changes.push_back({"charged_project_id", llm::ChargedProjectID(ctx)});
    const int64_t written =
        TRY(row.Where("COALESCE(octet_length(thread_context::text), 0) <= ?", room)
                .Update(std::move(changes)));
    if (written == 0) {
      TRY_OR(row.Select("task_id").First(), AppError(kErrNotFound, "线下任务不存在"));
      return AppErrorf(kErrValidation, "「thread_context」长度不能超过 {} 个字节", kLongestThread);
    }
    return static_cast<size_t>(TRY(row.Aggregate<int64_t>("jsonb_array_length(thread_context)")));
  };
  size_t count = 0;
  TRY(rows_.KeepCharged(ctx, kept, [&]() -> Result<void> {
    count = TRY(db_.Transaction(ctx, append));
    return {};
  }));
  return count;
}

}  // namespace loom::corvane::flow
