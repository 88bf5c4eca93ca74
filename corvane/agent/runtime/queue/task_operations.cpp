#include "corvane/agent/runtime/queue/task_operations.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/agent/runtime/truncate.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::agent {
namespace {

using model::TaskQueue;
using Status = model::QueuedTaskStatus;

constexpr std::array kModifiableFields = {"title",     "description", "priority",
                                          "task_type", "agent_role",  "input_data"};
// The fields whose column keeps the text as it is given.
constexpr std::array kTextFields = {"title", "description", "task_type", "agent_role"};
constexpr size_t kLoggedInfoBytes = 200;
constexpr size_t kInjectionSuffixLength = 8;

// The database reads the text as whatever the column holds.
db::Value ColumnValue(const Json& value) {
  return value.IsNull() ? db::Value() : db::Value(value.LenientString());
}

// The line put together again from the texts of its statement, where its long text lies when it
// has the room, which keeps room beside it for the dashboard's frame, so that the frame is then
// written around it where it lies too (see ws::EncodeEvent).
std::string LineOf(std::vector<db::Value>& pieces) {
  constexpr size_t kFrameRoom = 4096;
  std::vector<std::string> texts;
  texts.reserve(pieces.size());
  for (db::Value& piece : pieces) texts.push_back(db::TakeText(piece));
  pieces.clear();
  return JoinTaken(texts, "", kFrameRoom);
}

}  // namespace

Result<void> TaskOperations::CreateTask(const Context& ctx, TaskQueue& task) const {
  if (task.task_id.empty()) task.task_id = crypto::ShortId("task-");
  const uint64_t kept = task.description.size() + task.input_data.size() + task.kb_ids.size() +
                        task.injected_data.size() + task.output_data.size() + task.error_msg.size();
  TRY(rows_.Keep(ctx, task.project_id, kept, [&] { return db_.Create(ctx, task); }), "create task");
  journal_.AnnounceTask("task_created", task);
  return {};
}

Result<DecomposeResult> TaskOperations::DecomposeAndEnqueue(const Context& ctx,
                                                            const std::string& project_id,
                                                            const GoalToEnqueue& goal) const {
  DecomposeResult plan = TRY(decomposer_.DecomposeGoal(ctx, goal.goal, goal.project_context));
  Result<void> last;
  bool any_queued = false;
  for (const SubTaskDef& planned : plan.sub_tasks) {
    TaskQueue task{
        .project_id = project_id,
        .parent_task_id = goal.parent_task_id,
        .title = planned.title,
        .description = planned.description,
        .task_type = planned.task_type,
        .priority = planned.priority,
        .agent_role = planned.agent_role,
        .input_data = json::Encode({{"depends_on", planned.depends_on}, {"goal", planned.goal}})};
    // A client that leaves now must not cost the plan its second half.
    last = CreateTask(ctx.Detached(), task);
    any_queued |= log::ErrorIfFailed(last, "create subtask failed", {{"title", planned.title}});
  }
  if (!any_queued) return last.error();
  return plan;
}

Result<TaskQueue> TaskOperations::GetTask(const Context& ctx, std::string_view project_id,
                                          std::string_view task_id) const {
  return db_.From<TaskQueue>(ctx)
      .Where("task_id = ? AND project_id = ?", task_id, project_id)
      .FirstOr(Fail(kErrNotFound));
}

db::Query<TaskQueue> TaskOperations::TasksOf(const Context& ctx,
                                             std::string_view project_id) const {
  return db_.From<TaskQueue>(ctx).Where("project_id = ?", project_id);
}

Result<std::string> TaskOperations::FindTaskID(const Context& ctx, std::string_view project_id,
                                               std::string_view task_id) const {
  return TRY(db_.From<TaskQueue>(ctx)
                 .Where("task_id = ? AND project_id = ?", task_id, project_id)
                 .Select("task_id")
                 .FirstOr(Fail(kErrNotFound)))
      .task_id;
}

Result<db::Paged<std::string>> TaskOperations::ListTaskIDs(const Context& ctx,
                                                           std::string_view project_id,
                                                           const TaskFilter& filter,
                                                           const Paging& paging) const {
  const auto tasks = db_.From<TaskQueue>(ctx)
                         .Where("project_id = ?", project_id)
                         .WhereIfSet("status = ?", filter.status)
                         .WhereIfSet("task_type = ?", filter.task_type)
                         .WhereIfSet("parent_task_id = ?", filter.parent_task_id);
  const auto total = tasks.Count();
  log::WarnIfFailed(total, "Agent 任务列表：Count 查询失败，total 将返回 0");
  const auto page = tasks.Order("priority ASC, created_at DESC").Page(paging.page, paging.per_page);
  return db::Paged<std::string>{TRY(page.Pluck<std::string>("task_id")), total.value_or(0)};
}

Result<void> TaskOperations::PauseTask(const Context& ctx, const std::string& task_id) const {
  if (!TRY(Move(ctx, task_id, {Status::kPending, Status::kRunning},
                {{"status", Status::kPaused}}))) {
    return Errorf("任务 {} 当前状态不可暂停（仅 pending/running 可暂停）", task_id);
  }
  engine_.Interrupt(task_id);
  journal_.Announce("task_paused", {.task_id = task_id, .status = Status::kPaused});
  journal_.Log(task_id, "任务已暂停");
  return {};
}

Result<void> TaskOperations::ResumeTask(const Context& ctx, const std::string& task_id) const {
  if (!TRY(
          Move(ctx, task_id, {Status::kPaused, Status::kFailed}, {{"status", Status::kPending}}))) {
    return Errorf("任务 {} 当前状态不可恢复（仅 paused/failed 可恢复）", task_id);
  }
  journal_.Announce("task_resumed", {.task_id = task_id, .status = Status::kPending});
  journal_.Log(task_id, "任务已恢复，等待调度");
  return {};
}

Result<void> TaskOperations::ModifyTask(const Context& ctx, std::string_view project_id,
                                        const std::string& task_id, JsonMap fields) const {
  // A text longer than its column, or one that the JSON column cannot read, is refused before it
  // is copied on.
  for (const char* field : {"title", "task_type", "agent_role"}) {
    const auto value = fields.find(field);
    if (value == fields.end() || !value->second.IsString()) continue;
    TRY(db::CheckTextLength(TaskQueue::Table(), field, value->second.StringView()));
  }
  if (const auto input = fields.find("input_data");
      input != fields.end() && input->second.IsString() &&
      !TrimmedView(input->second.StringView()).empty() &&
      !json::IsValid(input->second.StringView())) {
    return AppError(kErrValidation, "「input_data」不是合法 JSON");
  }
  std::erase_if(fields, [](const auto& field) { return !IsOneOf(field.first, kModifiableFields); });
  if (fields.empty()) return Error("no updatable fields provided");

  // The journal's line is written from the values as they came, each text moved into a piece of
  // the statement that joins them, so that a long text is held once as it is sent: a text column
  // takes its value from the kept line, in the same transaction, so that the change and its line
  // hold together. The line is put together again only for a dashboard that watches.
  db::Sql text{.text = "UPDATE agent_task_logs SET message = "};
  size_t characters = 0;
  const auto add = [&](std::string piece) {
    if (!text.values.empty()) text.text += " || ";
    text.text += "?::text";
    characters += CountChars(piece) - std::ranges::count(piece, '\0');  // NUL is not kept
    text.values.emplace_back(std::move(piece));
  };
  db::Assignments changes;
  struct Taken {
    std::string column;
    size_t from = 0;  // in characters as the column keeps them, from 1
    size_t length = 0;
  };
  std::vector<Taken> taken;
  uint64_t kept = 0;
  std::string named = "任务已被修改: map[";
  for (auto& [field, value] : fields) {
    if (!changes.empty() || !taken.empty()) named += ' ';
    named += field;
    named += ':';
    add(std::exchange(named, {}));
    const bool whole = value.IsString() && IsOneOf(field, kTextFields);
    const size_t before = characters;
    if (whole) {
      add(value.TakeString());
      taken.push_back({field, before + 1, characters - before});
    } else {
      add(value.IsString() ? std::string(value.StringView()) : value.LenientString());
      changes.push_back({field, ColumnValue(value)});
    }
    const auto& piece = std::get<std::string>(text.values.back().variant());
    kept += 2 * (piece.size() + field.size() + 1);  // The task's column, and the line.
    value = Json();
  }
  add("]");
  fields.clear();
  text.text += " WHERE id = ?";
  const size_t pieces = text.values.size();
  // What a change replaces is counted too, until the rows are counted again.
  TRY(rows_.Keep(ctx, project_id, kept, [&]() -> Result<void> {
    return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
      const uint64_t id = TRY(journal_.Open(ctx, tx, task_id));
      text.values.emplace_back(id);
      TRY(tx.Exec(ctx, text));
      for (const Taken& piece : taken) {
        changes.push_back(
            {piece.column, db::Expr("(SELECT substr(message, ?, ?) FROM agent_task_logs"
                                    " WHERE id = ?)",
                                    piece.from, piece.length, id)});
      }
      TRY(tx.From<TaskQueue>(ctx).Where("task_id = ?", task_id).Update(std::move(changes)));
      return {};
    });
  }));
  text.values.resize(pieces);  // without the line's id
  if (!journal_.Watched()) return {};
  std::string line = LineOf(text.values);
  text = db::Sql();
  journal_.Show(task_id, std::move(line));
  return {};
}

Result<void> TaskOperations::InjectInfo(const Context& ctx, std::string_view project_id,
                                        const std::string& task_id, std::string info) const {
  std::string logged = "用户注入了新信息: " + Truncate(info, kLoggedInfoBytes);
  const std::string key =
      crypto::ShortId(db_.Now().Format("%Y-%m-%dT%H:%M:%S-"), kInjectionSuffixLength);
  // The injected text is kept escaped in the task's JSON.
  TRY(rows_.Keep(ctx, project_id, 2 * info.size(), [&]() -> Result<void> {
    // The member is added where the object is kept, in one statement, so that the earlier
    // injections are neither read back nor written again, and two at once both hold. Of keys that
    // are all of one length, the column keeps them in ascending order.
    const auto row = db_.From<TaskQueue>(ctx).Where("task_id = ?", task_id);
    db::Sql added{
        .text =
            "(CASE WHEN jsonb_typeof(injected_data) = 'object' THEN injected_data ELSE '{}' END)"
            " || jsonb_build_object(?::text, ?::text)"};
    added.values.emplace_back(key);
    added.values.emplace_back(std::move(info));
    db::Assignments changes;
    changes.push_back({"injected_data", std::move(added)});
    if (TRY(row.Update(std::move(changes))) == 0) TRY(row.Select("task_id").First());
    return {};
  }));
  journal_.Log(task_id, std::move(logged));
  journal_.Announce("task_progress", {.task_id = task_id, .message = "新信息已注入"});
  return {};
}

Result<void> TaskOperations::ApproveTask(const Context& ctx, const std::string& task_id,
                                         std::string_view approver) const {
  const db::Assignments approval{{"status", Status::kPending}, {"approved_by", approver}};
  if (!TRY(Move(ctx, task_id, {Status::kWaitingApproval}, approval))) {
    log::Warn("审批被拒绝：任务不在待审批状态", {{"task_id", task_id}, {"approver", approver}});
    return AppError(kErrValidation,
                    "任务当前状态不可审批（仅 waiting_approval 可审批；任务不存在或状态已变更）");
  }
  journal_.Log(task_id, fmt::format("审批通过（by {}），重新入队", approver));
  return {};
}

Result<void> TaskOperations::RejectTask(const Context& ctx, const std::string& task_id,
                                        std::string_view approver, std::string_view reason) const {
  const db::Assignments rejection{
      {"status", Status::kFailed},
      {"error_msg", fmt::format("rejected by {}: {}", approver, reason)},
      {"approved_by", approver}};
  if (!TRY(Move(ctx, task_id, {Status::kWaitingApproval}, rejection))) {
    log::Warn("驳回落空：任务不在待审批状态", {{"task_id", task_id}, {"approver", approver}});
    return AppError(kErrValidation,
                    "任务当前状态不可驳回（仅 waiting_approval 可驳回；任务不存在或状态已变更）");
  }
  journal_.Announce("task_failed", {.task_id = task_id,
                                    .status = Status::kFailed,
                                    .error = fmt::format("审批被拒绝: {}", reason)});
  return {};
}

// Detached: a change that took effect must not be mistaken for one that was cancelled.
Result<bool> TaskOperations::Move(const Context& ctx, std::string_view task_id,
                                  const std::vector<std::string>& from,
                                  const db::Assignments& changes) const {
  const auto row =
      db_.From<TaskQueue>(ctx.Detached()).Where("task_id = ? AND status IN ?", task_id, from);
  return TRY(row.Update(changes)) > 0;
}

}  // namespace loom::corvane::agent
