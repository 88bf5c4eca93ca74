/*
 * Takes deploy requests, stores each as a pending job row and hands it to a background task, and
 * answers later questions about those rows. A request first has its paths resolved and checked,
 * then gets its row, and only then is a JobRun spawned, which finds the row by its id and moves
 * its status on. Reads and rollbacks go through one query that is bound to the project, so a job
 * id alone reaches no row. A rollback changes only the row and leaves a change log entry for the
 * outcomes it audits.
 */
#include "corvane/deploy/deploy_pipeline.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/deploy/job_run.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::deploy {
namespace {

using model::DeployJob, model::DeployStatus;

constexpr int64_t kDefaultListLimit = 20;

// Records how one attempt to roll back ended.
struct RollbackAudit {
  // The default `cause` is a success, so "error" enters the detail only when a failure is passed.
  // A failed insert is merely logged, so the caller's result does not depend on it.
  void Write(std::string_view action, std::string_view outcome,
             const Result<void>& cause = {}) const {
    Json detail{{"job_id", job_id},
                {"scope_project_id", project_id},
                {"outcome", outcome},
                {"scope_source", "server"}};
    if (!cause) detail.Set("error", cause.error().text());
    log::WarnIfFailed(
        db.Create(ctx, model::ChangeLog{.project_id = std::to_string(project_id),
                                        .entity_type = "deploy",
                                        .entity_id = std::to_string(job_id),
                                        .action = std::string(action),
                                        .detail = detail.Encode(),
                                        .reason = std::string(outcome),
                                        .operator_ = FirstNonEmpty({operator_name, "anonymous"})}),
        "ISSUE-W4-77 回滚审计：change_logs 留痕失败（不影响回滚结论，ISSUE-W4-77）",
        {{"project", project_id}, {"job", job_id}, {"action", action}});
  }

  // References and a view of the caller's arguments: an audit must not outlive the call that
  // builds it. Rollback fills them by position, so their order matters.
  const Context& ctx;
  const db::Database& db;
  uint64_t job_id;
  uint64_t project_id;
  std::string_view operator_name;
};

}  // namespace

Result<StartDeployInput> DeployPipeline::Confine(const Context& ctx, StartDeployInput input,
                                                 std::string_view boundary) const {
  input.source_dir =
      TRY(ResolvePublishable(ctx, input.source_dir), "source_dir 越界{}，已拒绝部署", boundary);
  // An empty build_dir means that no finished build was given, and it must stay empty: JobRun
  // decides by it whether to build.
  if (!input.build_dir.empty()) {
    input.build_dir =
        TRY(ResolvePublishable(ctx, input.build_dir), "build_dir 越界{}，已拒绝部署", boundary);
  }
  return input;
}

// The first project's workspace is the shared directory, which holds the directories of the others.
Result<std::string> DeployPipeline::ResolvePublishable(const Context& ctx,
                                                       std::string_view path) const {
  const std::string real = TRY(sandbox_.ResolveWorkspacePathIn(ctx, path));
  // The check needs the resolved path, since the text given may name the same directory in another
  // way. The error quotes the text that the caller knows.
  if (sandbox_.HoldsSiblingProject(ctx, real)) return Errorf("{} 包含其他项目的目录", Quote(path));
  return real;
}

Result<DeployJob> DeployPipeline::StartDeploy(const Context& ctx, StartDeployInput input) {
  input = TRY(Confine(ctx, std::move(input)));
  // These two checks can only refuse. Their results are dropped, and the job works with the paths
  // that Confine returned.
  TRY(sandbox_.ResolveWithinWorkspaceBase(input.source_dir), "source_dir 越界工作区，已拒绝部署");
  if (!input.build_dir.empty()) {
    TRY(sandbox_.ResolveWithinWorkspaceBase(input.build_dir), "build_dir 越界工作区，已拒绝部署");
  }

  DeployJob job{.project_id = input.project_id,
                .config_id = input.project_id,
                .status = DeployStatus::kPending,
                .started_at = db_.Now()};
  // Its texts are empty until its stages append to its logs, each weighed as it is appended.
  TRY(rows_.Keep(ctx, std::to_string(input.project_id), 0, [&] { return db_.Create(ctx, job); }),
      "create deploy job");
  // The task may run after this call has returned, so it takes copies of the id and the input, and
  // the context of the task group instead of the request's. The row has to exist by now, because
  // its id is how the task finds it.
  const bool started = jobs_.Spawn([this, id = job.id, input](const Context& job_ctx) {
    JobRun(job_ctx, db_, hosting_, clock_, rows_, id, input).Run();
  });
  if (!started) return Errorf("deploy job {} was not started", job.id);
  return job;
}

Result<DeployJob> DeployPipeline::GetJob(const Context& ctx, uint64_t job_id,
                                         uint64_t project_id) const {
  if (project_id == 0) return Error(kErrProjectScopeRequired).Wrap("get job {}", job_id);
  return JobsOf(ctx, project_id)
      .WhereID(job_id)
      .FirstOr(Error(kErrJobNotFound).Wrap("get job {} in project {}", job_id, project_id));
}

db::Query<DeployJob> DeployPipeline::ListJobs(const Context& ctx, uint64_t project_id,
                                              int64_t limit) const {
  return JobsOf(ctx, project_id).Order("id DESC").Limit(limit > 0 ? limit : kDefaultListLimit);
}

Result<void> DeployPipeline::Rollback(const Context& ctx, uint64_t job_id, uint64_t project_id,
                                      std::string_view operator_name) const {
  // Refused before the audit is set up, so a call without a project leaves no change log entry.
  if (project_id == 0) return Error(kErrProjectScopeRequired).Wrap("rollback job {}", job_id);
  const RollbackAudit audit{ctx, db_, job_id, project_id, operator_name};
  const auto jobs = JobsOf(ctx, project_id);

  if (!TRY(jobs.WhereID(job_id).Exists(), "find job {}", job_id)) {
    audit.Write("rollback_denied", "not_found_or_out_of_project_scope");
    return Error(kErrJobNotFound).Wrap("rollback job {} in project {}", job_id, project_id);
  }
  // The nearest success before this job, by id. With jobs 3 (success), 5 (failed) and 7 (success),
  // rolling back 7 finds 3, while rolling back 3 finds nothing and fails. The row found serves as
  // the condition and for the log line below.
  const Result<DeployJob> previous =
      jobs.Where("status = ? AND id < ?", DeployStatus::kSuccess, job_id).Order("id DESC").First();
  if (!previous) {
    audit.Write("rollback_failed", "no_previous_success", previous.error());
    return previous.error().Wrap("no previous successful deployment found for rollback");
  }
  // A job that is still running can be marked too: JobRun::Advance skips rows with this status, so
  // a later stage does not overwrite it.
  const auto marked = jobs.WhereID(job_id).Update(
      {{"status", DeployStatus::kRolledBack}, {"completed_at", db_.Now()}});
  if (!marked) {
    audit.Write("rollback_failed", "mark_rolled_back_failed", marked.error());
    return marked.error().Wrap("mark job {} rolled_back", job_id);
  }
  audit.Write("rollback", "completed");
  log::Info("rolled back to previous deployment",
            {{"job", job_id}, {"prev_job", previous->id}, {"prev_url", previous->product_url}});
  return {};
}

// GetJob, ListJobs and Rollback all start from this filter. Job 12 of project 4, asked for under
// project 9, matches no row and looks the same as a missing one.
db::Query<DeployJob> DeployPipeline::JobsOf(const Context& ctx, uint64_t project_id) const {
  return db_.From<DeployJob>(ctx).Where("project_id = ?", project_id);
}

}  // namespace loom::corvane::deploy
