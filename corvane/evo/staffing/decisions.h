#pragma once

#include <string>

#include "base/task/keyed_mutex.h"
#include "corvane/config/row_room.h"
#include "corvane/evo/staffing/transitions.h"

namespace loom::corvane::evo {

// Carries out the advice that a person accepts, and takes it back. The acceptances of one project
// take turns, and one that has begun runs to its end even if its caller leaves. Thread-safe.
class AdviceDecisions {
 public:
  AdviceDecisions(Staffing staffing, Transitions& transitions)
      : staffing_(staffing), transitions_(transitions) {}

  // Code 1001 unless the advice is pending. `edits` is an object with keys of GrowthAdvice; of
  // those that a person may edit, the texts that are not empty and the numbers that are not 0
  // apply, their texts weighed in `rows`. Advice that could not be carried out is pending again, or
  // expired if it never can be.
  Result<void> AcceptAdvice(const Project& project, const config::RowRoom& rows,
                            const std::string& advice_id, const std::string& operator_id,
                            Json edits);

  // Undoes the expansion or the transition that the advice led to. Its change log, which keeps
  // `reason`, is weighed in `rows`.
  Result<void> RollbackExpansion(const Project& project, const config::RowRoom& rows,
                                 const std::string& advice_id, const std::string& operator_id,
                                 const std::string& reason);

 private:
  Result<void> CarryOut(const Project& project, const config::RowRoom& rows,
                        const GrowthAdvice& advice, const std::string& operator_id);
  Result<void> ApplyStageUpgrade(const Project& project, const config::RowRoom& rows,
                                 const GrowthAdvice& advice, const std::string& operator_id);

  const Staffing staffing_;
  Transitions& transitions_;
  KeyedMutex turns_;  // Taken before the turn of a transition.
};

}  // namespace loom::corvane::evo
