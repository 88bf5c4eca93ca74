#pragma once

#include <string>
#include <string_view>

#include "corvane/autoops/rounds/engine.h"

namespace loom::corvane::autoops {

struct StartOutcome {
  bool already_running = false;
  std::string reconciled_from;  // The stored status that "active" has replaced, if any.
};

struct HaltOutcome {
  bool already_stopped = false;
  bool status_persisted = true;  // If not, the project starts again at the next boot.
};

// Starts and halts projects on a person's word, and keeps their stored status in step with their
// loops: each call holds the project's control, so that calls at once give what one after another
// would. Refusals are AppErrors. Thread-safe.
class ProjectControl {
 public:
  ProjectControl(db::Database db, AutoOpsEngine& engine, BudgetController& budget)
      : db_(std::move(db)), engine_(engine), budget_(budget) {}

  // Needs an automatic run mode, a confirmed strategy and some AI budget left.
  Result<StartOutcome> Start(const Context& ctx, std::string_view project_id) const;
  // Needs no confirmed strategy, but some of the total budget too.
  Result<void> Resume(const Context& ctx, std::string_view project_id) const;
  // Needs a loop. The running tasks are marked as suspended.
  Result<HaltOutcome> Pause(const Context& ctx, std::string_view project_id,
                            std::string_view reason) const;
  // Fails only if the loop cannot be stopped; a project without one is stopped already.
  Result<HaltOutcome> Stop(const Context& ctx, std::string_view project_id) const;

 private:
  ProjectRows RowsOf(const Context& ctx, std::string_view project_id) const;

  db::Database db_;
  AutoOpsEngine& engine_;
  BudgetController& budget_;
};

// False also when that cannot be read.
bool HasConfirmedStrategy(const ProjectRows& rows);

}  // namespace loom::corvane::autoops
