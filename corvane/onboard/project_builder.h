#pragma once

#include "base/task/keyed_mutex.h"
#include "corvane/onboard/build_trace.h"
#include "corvane/onboard/session_store.h"

namespace loom::corvane::onboard {

struct CompleteOutcome {
  model::GuidedSession session;
  BuildReport build;

  Json ToJson() const { return Json(session).Set("build", build); }
};

// Turns a session into its project's first auto-ops tasks. Thread-safe.
class ProjectBuilder {
 public:
  ProjectBuilder(db::Database db, agent::Decomposer decomposer)
      : db_(std::move(db)), decomposer_(decomposer) {}

  // Whoever completes a session holds this from before reading it until the end of the build.
  Result<KeyedMutex::Hold> LockBuild(const Context& ctx, std::string_view session_id) {
    return completing_.Lock(ctx, session_id);
  }

  BuildTrace TraceOf(const Context& ctx, const model::GuidedSession& session) const;

  // The report of a session that is done and was built in full.
  std::optional<BuildReport> EarlierSuccess(const Context& ctx,
                                            const model::GuidedSession& session) const;

  // Never fails: what goes wrong is the report's `error`. After a partial failure the next build
  // takes the recorded sub-tasks instead of asking the model, and adds only the missing tasks.
  BuildReport Build(const Context& ctx, const model::GuidedSession& session) const;

  // The report of a completion that has nothing to build from.
  BuildReport Skipped(const Context& ctx, const model::GuidedSession& session) const;

 private:
  Result<agent::DecomposeResult> Plan(const Context& ctx,
                                      const model::GuidedSession& session) const;
  bool SaveSummary(const Context& ctx, const model::GuidedSession& session,
                   const std::string& summary) const;
  void AddTasks(const Context& ctx, const model::GuidedSession& session,
                const agent::DecomposeResult& plan, BuildReport& report) const;
  void SyncProjectDescription(const Context& ctx, std::string_view project_id,
                              std::string_view summary) const;

  const db::Database db_;
  const agent::Decomposer decomposer_;
  KeyedMutex completing_;
};

}  // namespace loom::corvane::onboard
