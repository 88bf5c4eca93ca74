#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/config/row_room.h"
#include "corvane/deploy/deploy_input.h"
#include "corvane/deploy/local_hosting.h"
#include "corvane/model/deploy.h"
#include "corvane/tools/workspace/sandbox.h"

namespace loom::corvane::deploy {

// Also of a job that belongs to another project.
inline constexpr Sentinel kErrJobNotFound{"部署任务不存在或不属于本项目"};
inline constexpr Sentinel kErrProjectScopeRequired{
    "缺少服务端项目归属，已拒绝按主键取行（ISSUE-W4-77）"};

// Turns a request to publish into a job that runs in the background. Paths are confined to the
// workspace of the context's run scope, which must be that of the input's project. A job's row and
// the logs that it appends count against agent.max_disk with the project's other rows (`rows`).
// Thread-safe.
class DeployPipeline {
 public:
  DeployPipeline(db::Database db, LocalHosting& hosting, const tools::Sandbox& sandbox,
                 Clock& clock, const config::RowRoom& rows)
      : db_(std::move(db)), hosting_(hosting), sandbox_(sandbox), clock_(clock), rows_(rows) {}

  // The input with real paths, provided that they lie in the workspace and hold no other project's.
  // A refusal says that the argument leaves `boundary`.
  Result<StartDeployInput> Confine(const Context& ctx, StartDeployInput input,
                                   std::string_view boundary = "本轮项目工作区") const;

  // Gives the job as it was stored: pending. A project past agent.max_disk is refused one.
  Result<model::DeployJob> StartDeploy(const Context& ctx, StartDeployInput input);

  Result<model::DeployJob> GetJob(const Context& ctx, uint64_t job_id, uint64_t project_id) const;
  // Newest first. A limit below 1 means 20. A job may carry long texts, so a list reads the rows
  // one at a time.
  db::Query<model::DeployJob> ListJobs(const Context& ctx, uint64_t project_id,
                                       int64_t limit) const;

  // Marks the job as rolled back, if an earlier one succeeded, and audits the attempt. What is
  // published stays as it is: no earlier product is kept.
  Result<void> Rollback(const Context& ctx, uint64_t job_id, uint64_t project_id,
                        std::string_view operator_name) const;

  std::string GetPublicURL(uint64_t project_id) const { return hosting_.GetPublicURL(project_id); }

  // Ends the running jobs, which keep the status that they have reached.
  void Stop() { jobs_.Stop(); }

 private:
  Result<std::string> ResolvePublishable(const Context& ctx, std::string_view path) const;
  db::Query<model::DeployJob> JobsOf(const Context& ctx, uint64_t project_id) const;

  const db::Database db_;
  LocalHosting& hosting_;
  const tools::Sandbox& sandbox_;
  Clock& clock_;
  const config::RowRoom& rows_;
  TaskGroup jobs_{"deploy jobs"};
};

}  // namespace loom::corvane::deploy
