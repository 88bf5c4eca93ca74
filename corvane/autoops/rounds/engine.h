#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task/task_group.h"
#include "corvane/agent/org/resource/budget_alerts.h"
#include "corvane/autoops/rounds/project_loops.h"
#include "corvane/autoops/rounds/stages/round.h"
#include "corvane/autoops/strategy_gate.h"

namespace loom::corvane::autoops {

struct EngineConfig {
  Duration default_interval = 60s;  // From the end of one round to the start of the next.
  SessionScope strategy_scope = SessionScope::kProjectOrUnassigned;
  // The projects that the engine serves, whose rounds an engine that stopped may have left
  // running. None when unset.
  std::function<std::vector<std::string>(const Context&)> served_projects;
};

// Runs projects by themselves, round after round. The loops live in memory; what survives a restart
// is a project's stored status and its guard pause. Thread-safe once started.
class AutoOpsEngine final : public agent::BudgetBrake {
 public:
  AutoOpsEngine(RoundServices services, EngineConfig config);

  // Before Start.
  void SetSkillRecorder(SkillRecorder hook) { services_.skill_recorder = std::move(hook); }
  void SetReviewSenseHook(ReviewSenseHook hook) { services_.review_sense = std::move(hook); }

  // Launches the active projects in an automatic run mode, unless they are guard-paused or their
  // strategy is not confirmed. The rounds of the projects that it serves that an engine that
  // stopped left running are failed and billed, whether or not their projects are launched.
  Result<void> Start(const Context& ctx);
  // Interrupts all rounds, and waits at most ten seconds for them; then ends their billing, which
  // keeps how far it got, and waits at most five more. A round end that the database still misses
  // is tried once more.
  void Stop();

  // One at a time for each project: whoever changes a project's loop and then stores its status
  // holds this in between, so that no other change lands between the two and leaves the stored
  // status saying otherwise than the loop. Its holders wait for nothing but the database, and
  // never for a round. The budget brakes and a round's halts of its own project take it too.
  Result<KeyedMutex::Hold> HoldControl(const Context& ctx, std::string_view project_id);

  // The callers of the three below hold the project's control.
  //
  // Lifts the guard pause, and then wakes the project's loop or launches one. In between it calls
  // `before_rounds`: a status stored any later could undo the halt of the first round.
  Result<void> StartProject(const Context& ctx, std::string_view project_id,
                            const std::function<void()>& before_rounds = {});
  // These fail with kErrNotFound when the project has no loop. Neither changes the stored status.
  Result<void> PauseProject(std::string_view project_id);
  Result<void> StopProject(std::string_view project_id);

  // False also while it is paused.
  bool IsProjectRunning(std::string_view project_id) const { return loops_.IsRunning(project_id); }
  bool IsRoundInFlight(std::string_view project_id) { return loops_.IsRoundInFlight(project_id); }

  // These two also store the status, and take the project's control. A top-up leaves alone a
  // project that was stopped or is not in an automatic run mode.
  Result<void> PauseForBudgetMeltdown(const Context& ctx, std::string_view project_id,
                                      std::string_view reason) override;
  Result<void> ResumeForBudgetTopUp(const Context& ctx, std::string_view project_id) override;

 private:
  // How a round halts its own project, under the project's control.
  class RoundControl final : public LoopControl {
   public:
    explicit RoundControl(AutoOpsEngine& engine) : engine_(engine) {}
    Result<void> PauseProject(std::string_view project_id) override;
    Result<void> StopProject(std::string_view project_id) override;
    Result<void> PauseProjectDurable(const Context& ctx, std::string_view project_id,
                                     std::string_view reason) override;
    Result<void> HaltProject(const Context& ctx, std::string_view project_id,
                             std::string_view status) override;

   private:
    AutoOpsEngine& engine_;
  };

  // Bills the rounds that ended before their bills were written. Then writes the round ends that
  // the database missed as soon as it takes them again, each with the totals of its bills, trying
  // at growing intervals while it refuses them, until `ctx` ends.
  void SettleEndedRounds(const Context& ctx);
  std::vector<std::string> ServedProjects(const Context& ctx) const;
  bool MayRelaunch(const ProjectRows& rows, const std::vector<std::string>& guard_paused) const;
  void AnnounceCrash(const std::string& project_id, const Error& crash) const;
  ProjectRows RowsOf(const Context& ctx, std::string_view project_id) const;

  RoundServices services_;
  const EngineConfig config_;
  UnsavedRoundEnds unsaved_ends_;
  KeyedMutex controls_;
  RoundControl round_control_{*this};
  ProjectLoops loops_;
  TaskGroup background_{"auto-ops outstanding bills and round ends"};
};

}  // namespace loom::corvane::autoops
