/*
 * Builds a project from a session in one pass: get a plan, merge it into the summary, store that,
 * insert the tasks and fill in a blank project description. The plan comes from the session's
 * trace if one is recorded there, else from the decomposer. Failures end up in the report instead
 * of being returned, and the trace is what lets a later build continue from an earlier one.
 * Callers hold the session's build lock throughout.
 */
#include "corvane/onboard/project_builder.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/model/project_config.h"
#include "corvane/onboard/initial_tasks.h"
#include "corvane/onboard/json_text.h"
#include "corvane/onboard/project_definition.h"

namespace loom::corvane::onboard {
namespace {

using model::GuidedSession;

// Blank titles are left out of the list but still counted: three sub-tasks, one of them untitled,
// give two titles and a count of 3. An empty phase or notes leaves an earlier value in place,
// while the task keys are overwritten on each build.
std::string MergePlanIntoSummary(std::string_view summary_text,
                                 const agent::DecomposeResult& plan) {
  std::vector<std::string> titles;
  for (const auto& sub_task : plan.sub_tasks) {
    if (!IsBlank(sub_task.title)) titles.push_back(Trim(sub_task.title));
  }
  JsonMap summary = ParseJsonObject(summary_text);
  if (!plan.phase.empty()) summary["decompose_phase"] = plan.phase;
  if (!plan.notes.empty()) summary["decompose_notes"] = plan.notes;
  summary["initial_tasks"] = titles;
  summary["initial_task_count"] = plan.sub_tasks.size();
  return json::Encode(summary);
}

}  // namespace

BuildTrace ProjectBuilder::TraceOf(const Context& ctx, const GuidedSession& session) const {
  return {db_, ProjectOf(ctx, session), session.session_id};
}

std::optional<BuildReport> ProjectBuilder::EarlierSuccess(const Context& ctx,
                                                          const GuidedSession& session) const {
  // A recorded success answers only for a session whose row is done; otherwise the caller goes on
  // to complete it.
  if (session.status != model::GuidedSessionStatus::kDone) return std::nullopt;
  return TraceOf(ctx, session).LatestSuccess(ctx);
}

BuildReport ProjectBuilder::Build(const Context& ctx, const GuidedSession& session) const {
  const auto plan = Plan(ctx, session);
  // A caller who leaves now must not waste the plan, nor part the tasks from their trace.
  const Context lasting = ctx.Detached();
  const std::string summary =
      plan ? MergePlanIntoSummary(PickSummary(session), *plan) : PickSummary(session);
  BuildReport report{.project_id = ProjectOf(ctx, session),
                     .summary_saved = SaveSummary(lasting, session, summary),
                     .phase = plan ? plan->phase : ""};
  if (!plan) {
    const std::string& cause = plan.error().text();
    report.error = "decompose failed: " + cause;
    TraceOf(ctx, session)
        .RecordSetback(ctx, "decompose_failed", cause, {{"error", cause}, {"phase", ""}});
    log::Warn("onboard: AI 拆解失败，引导状态照常推进，初始任务集未生成",
              {{"error", cause}, {"session_id", session.session_id}});
  } else if (report.project_id.empty()) {
    report.error = "project_id unavailable, initial task set not persisted";
    log::Warn("onboard: 缺项目归属，初始任务集未落库", {{"session_id", session.session_id}});
  } else {
    AddTasks(lasting, session, *plan, report);
    // Runs even if some inserts failed, as the description does not depend on the tasks.
    SyncProjectDescription(lasting, report.project_id, summary);
  }
  return report;
}

BuildReport ProjectBuilder::Skipped(const Context& ctx, const GuidedSession& session) const {
  return {.project_id = ProjectOf(ctx, session), .error = "no project definition, build skipped"};
}

Result<agent::DecomposeResult> ProjectBuilder::Plan(const Context& ctx,
                                                    const GuidedSession& session) const {
  // Replaying the recorded plan also keeps the titles the same. PersistInitialTasks recognises
  // landed tasks by name, so a fresh answer with other wording would add them a second time.
  if (auto recorded = TraceOf(ctx, session).LatestPlan(ctx)) {
    log::Info("onboard: 重试回放留痕中的已拆解任务，跳过 LLM 拆解",
              {{"session_id", session.session_id},
               {"project_id", ProjectOf(ctx, session)},
               {"task_count", recorded->sub_tasks.size()}});
    return *std::move(recorded);
  }
  // The goal is clamped here, whereas ContextText clamps each of its sections itself.
  return decomposer_.DecomposeGoal(ctx, ClampInjectedText(GoalText(session)), ContextText(session));
}

bool ProjectBuilder::SaveSummary(const Context& ctx, const GuidedSession& session,
                                 const std::string& summary) const {
  // Compares with the caller's copy, which therefore has to match the row; CompleteImport updates
  // both. Equal text needs no write and counts as saved.
  if (summary == session.summary_json) return true;
  return log::WarnIfFailed(
      SessionStore(db_).Update(ctx, session.session_id, {{"summary_json", summary}}),
      "onboard: project_summary 落库失败", {{"session_id", session.session_id}});
}

void ProjectBuilder::AddTasks(const Context& ctx, const GuidedSession& session,
                              const agent::DecomposeResult& plan, BuildReport& report) const {
  const BuildTrace trace = TraceOf(ctx, session);
  // The landed ids are read before this round is recorded, and tell which sub-tasks need no
  // insert.
  const PersistedTasks tasks =
      PersistInitialTasks(ctx, db_, report.project_id, plan.sub_tasks, trace.LandedTaskIDs(ctx));
  report.task_ids = tasks.ids;
  report.task_count = std::ssize(tasks.ids);
  // Recorded before the error return below, because a partial result is what the next build
  // resumes from.
  trace.RecordTasks(ctx, report, plan.sub_tasks, tasks.outcome);
  if (!tasks.outcome) {
    report.error = "persist initial tasks: " + tasks.outcome.error().text();
    return;
  }
  log::Info("onboard: 初始任务集已生成并落库（auto-ops 引擎可认领）",
            {{"project_id", report.project_id},
             {"session_id", session.session_id},
             {"task_count", report.task_count},
             {"phase", report.phase}});
}

// Fills only a description that is still blank.
void ProjectBuilder::SyncProjectDescription(const Context& ctx, std::string_view project_id,
                                            std::string_view summary) const {
  const std::string description =
      FirstText(ParseJsonObject(summary),
                {"description", "background", "primary_goal", "core_problem", "project_name"});
  if (description.empty()) return;
  const auto projects = db_.From<model::ProjectConfig>(ctx);
  const auto project = projects.Where("project_id = ?", project_id).FirstOrNone();
  if (!log::WarnIfFailed(project, "onboard: 读取 project_config 失败，跳过描述回填")) return;
  // The read can succeed and still find no project, hence the second test. A description that has
  // text is left alone.
  if (!*project || !IsBlank((*project)->description)) return;
  log::WarnIfFailed(projects.WhereID((*project)->id).Update({{"description", description}}),
                    "onboard: 项目描述回填失败", {{"project_id", project_id}});
}

}  // namespace loom::corvane::onboard
