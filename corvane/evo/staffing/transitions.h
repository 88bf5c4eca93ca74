#pragma once

#include <string>

#include "base/task/keyed_mutex.h"
#include "corvane/config/row_room.h"
#include "corvane/evo/staffing/expansion.h"

namespace loom::corvane::evo {

// The one failure of a transition that comes after the stage has changed.
inline constexpr Sentinel kErrTransitionUnrecorded{"写阶段切换留痕失败"};

struct TransitionOrder {
  std::string target;
  std::string operator_id;
  Names roles;  // None means the target's recommended ones.
  Names linked_advice_ids;
};

// Moves projects from one stage to any other, and back. Neither way is atomic: a failure leaves the
// earlier steps in place. Those of one project take turns, and one that has begun runs to its end
// even if its caller leaves. What each way adds (its change log, with the snapshot of the chart,
// and the agents hired) counts against agent.max_disk with the project's rows (`rows`): one that
// does not fit is refused with 1001 before anything changes. Thread-safe.
class Transitions {
 public:
  explicit Transitions(Staffing staffing) : staffing_(staffing) {}

  // Creates the roles that the project lacks, switches its stage, and logs a snapshot of before.
  Result<void> ApplyTransition(const Project& project, const config::RowRoom& rows,
                               const TransitionOrder& order);

  // Stops the agents of the newest transition and restores its snapshot, which drops every chart
  // node added since. Code 4000 when there is none, or it was already undone.
  Result<void> RollbackTransition(const Project& project, const config::RowRoom& rows,
                                  const std::string& operator_id);
  // The same for the transition that applied `advice`, which is then declined; code 1001 for none.
  Result<void> RollbackStageUpgradeAdvice(const Project& project, const config::RowRoom& rows,
                                          const GrowthAdvice& advice,
                                          const std::string& operator_id,
                                          const std::string& reason);

 private:
  const Staffing staffing_;
  KeyedMutex turns_;
};

}  // namespace loom::corvane::evo
