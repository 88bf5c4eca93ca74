#include "corvane/flow/offline_tasks.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/json/escaped_text.h"
#include "corvane/errors/errors.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::flow {

using model::OfflineTask;
using Status = model::OfflineTaskStatus;

namespace {

// The most that a thread may hold, as its JSON text, which a list answers whole.
constexpr int64_t kLongestThread = 250'000'000;
// What a message's JSON object {"role": "…", "content": "…", "timestamp": "…"} holds beside the
// three texts escaped, and the ", " that parts it from the one before or the brackets around a
// thread of one.
constexpr int64_t kMessageFraming = 44 + 2;

// The text as the database stores it (without NUL, broken bytes replaced), so that what the
// message adds to its thread is known before it is written.
void HoldStorable(std::string& text) {
  if (text.contains('\0') || !IsValidUtf8(text)) text = RepairUtf8(text);
}

int64_t ThreadBytes(const model::OfflineTaskMessage& message) {
  return kMessageFraming +
         static_cast<int64_t>(json::EscapedSize(message.role) + json::EscapedSize(message.content) +
                              json::EscapedSize(message.timestamp));
}

// A thread's length before a message is appended: the messages of the list that the task row
// holds and of the rows appended after it, and the bytes of their JSON text, where the list's own
// text counts only when it holds a message, since the brackets of an empty one are the rows'.
struct ThreadLength {
  int64_t messages = 0;
  int64_t bytes = 0;
};
JSON_FIELDS(ThreadLength, messages, bytes);

constexpr auto kThreadLength = R"(
SELECT listed + appended AS messages, listed_bytes + appended_bytes AS bytes FROM (
  SELECT CASE WHEN jsonb_typeof(thread_context) = 'array'
           THEN jsonb_array_length(thread_context) ELSE 0 END AS listed,
         CASE WHEN jsonb_typeof(thread_context) = 'array' AND jsonb_array_length(thread_context) > 0
           THEN octet_length(thread_context::text) ELSE 0 END AS listed_bytes,
         (SELECT count(*) FROM offline_task_messages m WHERE m.task_id = t.task_id) AS appended,
         (SELECT COALESCE(sum(thread_bytes), 0) FROM offline_task_messages m
           WHERE m.task_id = t.task_id) AS appended_bytes
  FROM offline_tasks t WHERE task_id = ?) counted)";

// The whole thread's JSON text, as the database gives a list of the messages: the list that the
// row holds (a stored value that is no list counts as an empty one), then each message appended,
// oldest first. No row where nothing was appended.
constexpr auto kWholeThread = R"(
SELECT CASE WHEN jsonb_typeof(t.thread_context) = 'array' AND jsonb_array_length(t.thread_context) > 0
         THEN left(t.thread_context::text, -1) || ', ' ELSE '[' END || m.messages || ']'
FROM offline_tasks t, (
  SELECT string_agg(jsonb_build_object('role', role, 'content', content, 'timestamp', "timestamp")::text,
                    ', ' ORDER BY id) AS messages
  FROM offline_task_messages WHERE task_id = ?) m
WHERE t.task_id = ? AND m.messages IS NOT NULL)";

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

Result<std::optional<OfflineTask>> OfflineTaskService::WithThread(
    const Context& ctx, const db::Query<OfflineTask>& task) const {
  std::optional<OfflineTask> found = TRY(task.FirstOrNone());
  if (!found) return found;
  std::vector<std::string> whole =
      TRY(db_.Scan<std::string>(ctx, kWholeThread, found->task_id, found->task_id));
  if (!whole.empty()) found->thread_context = std::move(whole.front());
  return found;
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
  // The feedback is its writer's to keep, whoever made the task; a close without one is made
  // however full the project is.
  if (weighed) changes.push_back({"feedback_project_id", llm::ChargedProjectID(ctx)});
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
  model::OfflineTaskMessage appended{
      .charged_project_id = llm::ChargedProjectID(ctx),
      .task_id = std::string(task_id),
      .role = message.role.empty() ? std::string("user") : std::move(message.role),
      .content = std::move(message.content),
      .timestamp = clock_.Now().Rfc3339()};
  HoldStorable(appended.role);
  HoldStorable(appended.content);
  appended.thread_bytes = ThreadBytes(appended);
  // The row's texts, its task's id among them, as a count taken anew at start weighs them.
  const uint64_t kept = appended.task_id.size() + appended.role.size() + appended.content.size() +
                        appended.timestamp.size();
  // The message is a row of its own, so that the thread before it is neither read back nor
  // written again. The task's row stays locked from its stamp until the message is in: appends to
  // one task come one at a time, each counting and bounding the thread that the one before left.
  const auto append = [&](const db::Database& tx) -> Result<size_t> {
    const int64_t stamped = TRY(tx.From<OfflineTask>(ctx).Where("task_id = ?", task_id).Update({}));
    if (stamped == 0) return AppError(kErrNotFound, "线下任务不存在");
    const ThreadLength before = TRY(tx.ScanOne<ThreadLength>(ctx, kThreadLength, task_id));
    if (before.bytes + appended.thread_bytes > kLongestThread) {
      return AppErrorf(kErrValidation, "「thread_context」长度不能超过 {} 个字节", kLongestThread);
    }
    TRY(tx.Create(ctx, std::move(appended)));
    return static_cast<size_t>(before.messages + 1);
  };
  size_t count = 0;
  TRY(rows_.KeepCharged(ctx, kept, [&]() -> Result<void> {
    count = TRY(db_.Transaction(ctx, append));
    return {};
  }));
  return count;
}

}  // namespace loom::corvane::flow
