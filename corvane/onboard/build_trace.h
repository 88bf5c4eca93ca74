#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/runtime/decompose/decomposer.h"
#include "corvane/model/change_log.h"

namespace loom::corvane::onboard {

struct BuildReport {
  std::string project_id;
  bool summary_saved = false;
  int64_t task_count = 0;
  std::vector<std::string> task_ids;  // In the order of the sub-tasks, new and re-used alike.
  std::string phase;
  std::string error;        // Why the build is incomplete.
  bool idempotent = false;  // No build ran in this call.
};
JSON_FIELDS(BuildReport, OMIT_EMPTY(project_id), summary_saved, task_count,
            OMIT_EMPTY(task_ids, phase, error, idempotent));

// The attempts to build one session's project, kept in the change log. They make a build
// repeatable. Failures are logged: a trace that cannot be read counts as none.
class BuildTrace {
 public:
  BuildTrace(db::Database db, std::string project_id, std::string session_id)
      : db_(std::move(db)),
        project_id_(std::move(project_id)),
        session_id_(std::move(session_id)) {}

  // These write also when `ctx` has ended, and nothing without a project.
  // An attempt that came as far as the tasks, with the outcome of inserting them.
  void RecordTasks(const Context& ctx, const BuildReport& report,
                   const std::vector<agent::SubTaskDef>& sub_tasks,
                   const Result<void>& inserted) const;
  // Any other attempt.
  void RecordSetback(const Context& ctx, std::string_view kind, std::string_view cause,
                     const Json& detail = Json::Object()) const;

  // The report of the newest attempt that succeeded.
  std::optional<BuildReport> LatestSuccess(const Context& ctx) const;
  // The newest decomposition that an attempt recorded.
  std::optional<agent::DecomposeResult> LatestPlan(const Context& ctx) const;
  // The tasks of all attempts. An id may occur more than once.
  std::vector<std::string> LandedTaskIDs(const Context& ctx) const;

 private:
  void Record(const Context& ctx, std::string reason, const Json& detail) const;
  db::Query<model::ChangeLog> NewestFirst(const Context& ctx) const;
  std::vector<model::ChangeLog> Read(const db::Query<model::ChangeLog>& attempts,
                                     std::string_view warning) const;

  const db::Database db_;
  const std::string project_id_;
  const std::string session_id_;
};

}  // namespace loom::corvane::onboard
