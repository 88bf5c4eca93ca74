/*
 * Creates, plans, edits and deletes the tasks of a project. Planning settles on a goal, gathers
 * existing task names and staffed posts as context, has the decomposer split the goal, drops
 * sub-tasks whose names are taken, assigns the rest and stores them in one transaction. New tasks,
 * planned or given, pass through InsertTask, which fills in defaults and brings the task in line
 * with its row. Failed reads of task names are logged and tolerated, while a failure to load the
 * config, to decompose or to store is returned.
 */
#include "corvane/autoops/tasks/project_manager.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "corvane/autoops/done_report.h"
#include "corvane/autoops/project_config.h"
#include "corvane/autoops/tasks/project_goal.h"
#include "corvane/autoops/tasks/roster.h"
#include "corvane/autoops/tasks/sub_task.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::autoops {
namespace {

using Names = std::vector<std::string>;
using Tasks = db::Query<model::AutoOpsTask>;

constexpr int64_t kNamesInContext = 20;

Result<void> InsertAll(const Context& ctx, const db::Database& db, std::string_view project_id,
                       std::vector<ScheduleTask>& tasks) {
  // All or nothing. Were half a plan to stay behind after a failure, its names would count as
  // taken in the next analysis.
  return db.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    for (ScheduleTask& task : tasks) {
      TRY(InsertTask(ctx, tx, project_id, task), "写入任务 {} 失败", Quote(task.name));
    }
    return {};
  });
}

// The oldest unfinished tasks or, without any, the newest finished ones.
Names ExistingTaskNames(const Tasks& tasks, std::string_view project_id) {
  const auto few = tasks.Limit(kNamesInContext);
  const auto open = few.Where("NOT finished").Order("id ASC").Pluck<std::string>("name");
  log::WarnIfFailed(open, "auto-ops: 既有未完成任务名读取失败，拆解上下文降级",
                    {{"project_id", project_id}});
  // Returns here on a failed read as well, with an empty list, since it is then unknown whether
  // open tasks exist. Finished ones are looked up just when the read worked and found none open.
  if (!open || !open->empty()) return open.value_or(Names());
  const auto finished = few.Where("finished").Order("id DESC").Pluck<std::string>("name");
  log::WarnIfFailed(finished, "auto-ops: 既有已完成任务名读取失败，拆解上下文降级",
                    {{"project_id", project_id}});
  return finished.value_or(Names());
}

// The form in which names are compared. Stored and proposed names both have to pass through it, or
// equal names would not meet.
std::string NormalizeTaskName(std::string_view name) { return OneLine(ToLower(name)); }

std::set<std::string> TakenNames(const Tasks& tasks, std::string_view project_id) {
  // Takes in finished tasks too, and has no limit, unlike the names for the context. If the read
  // fails the set starts empty, and just the clashes within the new plan are caught.
  const auto names = tasks.Pluck<std::string>("name");
  log::WarnIfFailed(names, "auto-ops: 既有任务名去重集读取失败，本轮不做同名去重",
                    {{"project_id", project_id}});
  std::set<std::string> taken;
  for (const std::string& name : names.value_or(Names())) taken.insert(NormalizeTaskName(name));
  return taken;
}

std::string RosterLine(const agent::RoleLibrary& roles, const Roster& workers) {
  std::set<std::string_view> listed;
  Names posts;
  for (const model::Agent& worker : workers) {
    // `second` is false for a role that is already listed, so three workers in one role make one
    // entry, with the first worker's name if the post has none. The set holds views into
    // `workers`, which outlives it.
    if (worker.role.empty() || !listed.insert(worker.role).second) continue;
    posts.push_back(fmt::format("{}({})", worker.role,
                                FirstNonEmpty({PostName(roles, worker.role), worker.name})));
  }
  return Join(posts, "、");
}

std::string AnalyzeContext(const ProjectConfigInfo& config, const Names& existing,
                           std::string_view roster_line) {
  // An empty value drops its whole line, label included, so the decomposer gets no headings
  // without content.
  const auto line = [](std::string_view label, std::string_view value) {
    return value.empty() ? "" : fmt::format("{}：{}\n", label, value);
  };
  return line("项目名称", config.project_name) + line("项目提示词", config.project_prompt) +
         line("终止目标（全部达成即结项）", config.terminate_goal) +
         line("既有未完成任务（勿重复拆解）", Join(existing, "、")) +
         line("本项目在岗岗位（agent_role 只能填下列岗位标识或角色名，未列岗位留空）", roster_line);
}

Error NoGoal(std::string_view project_id) {
  return Errorf(
      "AIAnalyzeTask: 项目 {} 无可拆解目标（rawRequest 为空，"
      "配置无终止目标/项目提示词/项目名/项目描述/策略快照，"
      "guided_sessions 亦无已完成或已确认策略的会话目标摘要）",
      project_id);
}

}  // namespace

Result<void> InsertTask(const Context& ctx, const db::Database& db, std::string_view project_id,
                        ScheduleTask& task, std::string* listed_kb_ids) {
  // The defaults go into the task itself, so that the caller sees them as well as the row. A
  // weight or time limit of zero or less counts as not given.
  if (task.task_id.empty()) task.task_id = crypto::ShortId("task-");
  if (task.time_slice_weight <= 0) task.time_slice_weight = 1;
  if (task.time_limit_sec <= 0) task.time_limit_sec = kMaxRoundSeconds;
  if (task.engine_type.empty()) task.engine_type = model::EngineType::kLoop;
  if (task.task_kind.empty()) task.task_kind = "general";
  using Row = model::AutoOpsTask;
  using Text = std::pair<std::string ScheduleTask::*, std::string Row::*>;
  // The long texts move into the row and back, rather than being copied each way.
  constexpr std::array<Text, 3> kLong = {{{&ScheduleTask::description, &Row::desc},
                                          {&ScheduleTask::done_when, &Row::done_when},
                                          {&ScheduleTask::prompt_override, &Row::prompt_override}}};
  std::array<std::string, kLong.size()> taken;
  // Leaves the text in the task empty, so that TaskToRow has nothing long to copy. The texts are
  // moved into the row after that call, which would otherwise overwrite them.
  for (size_t i = 0; i < kLong.size(); ++i) taken[i] = std::exchange(task.*kLong[i].first, {});
  Row row = TaskToRow(project_id, task);
  for (size_t i = 0; i < kLong.size(); ++i) row.*kLong[i].second = std::move(taken[i]);
  // Takes the place of the encoded task.kb_ids. The string is lent: it moves back to the caller
  // after the insert, whether that worked or not.
  if (listed_kb_ids != nullptr) row.kb_ids = std::move(*listed_kb_ids);
  // Kept in a variable instead of being returned at once by TRY, because the texts have to move
  // back into the task after a failure too.
  const Result<void> created = db.Create(ctx, row);
  if (listed_kb_ids != nullptr) *listed_kb_ids = std::move(row.kb_ids);
  // The texts as stored, which the database may have repaired, so that the task answered is the
  // task kept; and the long ones back where the row is not.
  for (const auto& [text, stored] :
       std::initializer_list<Text>{{&ScheduleTask::task_id, &Row::task_id},
                                   {&ScheduleTask::name, &Row::name},
                                   {&ScheduleTask::description, &Row::desc},
                                   {&ScheduleTask::done_when, &Row::done_when},
                                   {&ScheduleTask::priority, &Row::priority},
                                   {&ScheduleTask::engine_type, &Row::engine_type},
                                   {&ScheduleTask::prompt_override, &Row::prompt_override},
                                   {&ScheduleTask::role_id, &Row::role_id},
                                   {&ScheduleTask::model, &Row::model},
                                   {&ScheduleTask::task_kind, &Row::task_kind},
                                   {&ScheduleTask::ref_task_id, &Row::ref_task_id}}) {
    task.*text = std::move(row.*stored);
  }
  return created;
}

Result<void> ProjectManager::CreateTask(const Context& ctx, std::string_view project_id,
                                        ScheduleTask& task, std::string* listed_kb_ids) const {
  // Adds up, in bytes, the texts whose length is open. Each entry of kb_ids counts with 4 on top,
  // so two ids of 10 bytes add 28. The sum is taken before the insert, which empties these texts
  // for a while.
  uint64_t kept = task.description.size() + task.done_when.size() + task.prompt_override.size();
  for (const std::string& kb_id : task.kb_ids) kept += kb_id.size() + 4;
  if (listed_kb_ids != nullptr) kept += listed_kb_ids->size();
  return rows_.Keep(ctx, project_id, kept,
                    [&] { return InsertTask(ctx, db_, project_id, task, listed_kb_ids); });
}

Result<EditOutcome> ProjectManager::EditTask(const ProjectRows& rows, std::string_view task_id,
                                             const TaskEdit& edit) const {
  // The task's columns, and the change log's copy of them; a text that replaces another is counted
  // too, until the rows are counted again. Weighed where they lie, not copied out to be weighed.
  const auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  // An absent text weighs nothing. A new prompt of 1000 bytes with a reason of 50, and neither
  // model nor note, weighs 2 * 1000 + 50 = 2050.
  const uint64_t kept =
      2 * (size(edit.prompt_override) + size(edit.model) + edit.inject.note.size()) +
      edit.status_reason.size();
  EditOutcome outcome;
  TRY(rows_.Keep(rows.ctx, rows.project_id, kept, [&]() -> Result<void> {
    // The outcome leaves through the captured variable, as the callback itself answers just
    // success or failure. The qualified name calls the free function; without it the method would
    // be found.
    outcome = TRY(autoops::EditTask(rows, task_id, edit));
    return {};
  }));
  return outcome;
}

Result<std::vector<ScheduleTask>> ProjectManager::AIAnalyzeTask(
    const Context& ctx, std::string_view project_id, std::string_view raw_request) const {
  if (IsBlank(project_id)) return Error("AIAnalyzeTask: project_id 不能为空");
  const auto config =
      TRY(LoadProjectConfig(ctx, db_, project_id), "AIAnalyzeTask: 加载项目配置失败");
  // A request given by the caller wins over what the project says of itself. An empty result from
  // either is stopped below, before the decomposer is called.
  const std::string goal = IsBlank(raw_request) ? ProjectGoal(ctx, db_, config) : Trim(raw_request);
  if (goal.empty()) return NoGoal(project_id);

  // A query that is not yet run. It is used for the context and again for the duplicate check, so
  // the second use sees the rows as they are by then.
  const Tasks stored = db_.From<model::AutoOpsTask>(ctx).Where("project_id = ?", project_id);
  const Roster workers = LoadActiveWorkers(ctx, db_, project_id);
  const std::string context =
      AnalyzeContext(config, ExistingTaskNames(stored, project_id), RosterLine(roles_, workers));
  const auto plan =
      TRY(decomposer_.DecomposeGoal(llm::WithProjectID(ctx, project_id), goal, context),
          "AIAnalyzeTask: 拆解失败");
  // An empty plan is an error, so that a caller does not take it for a finished analysis.
  if (plan.sub_tasks.empty()) {
    return Errorf("AIAnalyzeTask: 拆解结果为空（goal={}）", Quote(CutChars(goal, 80)));
  }

  // Read after the decomposition, so that names stored while it ran count as taken too.
  std::set<std::string> taken = TakenNames(stored, project_id);
  LoadMap load = UnfinishedLoadByRole(ctx, db_, project_id);
  std::vector<ScheduleTask> tasks;
  for (const agent::SubTaskDef& sub_task : plan.sub_tasks) {
    ScheduleTask task = ScheduleTaskFromSubTask(sub_task);
    // The insert tests the name and claims it in one step, so the second of two sub-tasks with the
    // same name is dropped as well. A skipped one is not assigned to anybody.
    if (!taken.insert(NormalizeTaskName(task.name)).second) continue;
    // The same `load` is handed on from one sub-task to the next, starting from the unfinished
    // tasks.
    task.role_id = AssignSubTask(sub_task, roles_, workers, load);
    tasks.push_back(std::move(task));
  }

  const size_t skipped = plan.sub_tasks.size() - tasks.size();
  // If 5 sub-tasks come back and 2 are taken, 3 are stored and a warning gives 2 as skipped. If
  // all 5 are taken, that is an error and nothing is stored.
  if (tasks.empty()) {
    return Errorf(
        "AIAnalyzeTask: 拆解出的 {} 个任务全部与既有任务同名，无可新增任务（跳过重复补货）",
        skipped);
  }
  if (skipped > 0) {
    log::Warn("auto-ops: 拆解结果存在与既有任务同名的子任务，已去重跳过",
              {{"project_id", project_id}, {"skipped_duplicates", skipped}});
  }
  // Fills in ids and defaults in place, so the tasks returned below are as stored.
  TRY(InsertAll(ctx, db_, project_id, tasks), "AIAnalyzeTask");
  log::Info("auto-ops: AI 拆解任务已落库",
            {{"project_id", project_id}, {"task_count", tasks.size()}, {"phase", plan.phase}});
  return tasks;
}

Result<void> UpdateTask(const Context& ctx, const db::Database& db, std::string_view task_id,
                        const db::Assignments& changes) {
  // Whatever Update answers on success is dropped; the caller learns just whether it failed.
  TRY(db.From<model::AutoOpsTask>(ctx).Unscoped().Where("task_id = ?", task_id).Update(changes));
  return {};
}

Result<void> DeleteTask(const Context& ctx, const db::Database& db, std::string_view task_id,
                        std::string_view operator_name, std::string_view reason) {
  const auto task = db.From<model::AutoOpsTask>(ctx).Where("task_id = ?", task_id);
  // Loaded before the delete, because the log entry needs the project's id, which the caller does
  // not pass.
  const auto row = TRY(task.Unscoped().First(), "load task for delete");
  TRY(task.Delete());
  // The delete and this entry are separate writes on `db`. Pass a transaction where both must
  // stand or fall together.
  return db.Create(ctx, model::ChangeLog{.project_id = row.project_id,
                                         .entity_type = "task",
                                         .entity_id = row.task_id,
                                         .action = "delete",
                                         .reason = std::string(reason),
                                         .operator_ = std::string(operator_name)});
}

}  // namespace loom::corvane::autoops
