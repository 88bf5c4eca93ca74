#pragma once

#include <cstdint>
#include <string_view>

#include "corvane/evo/engine/sense_gate.h"
#include "corvane/evo/panel/regulations.h"
#include "corvane/evo/sensing.h"
#include "corvane/evo/staffing/decisions.h"

namespace loom::corvane::evo {

// The parts of the organisation's evolution that have state or collaborators, shared by all
// projects. The rest are plain functions of the Project that `Open` gives. Thread-safe.
class Engine {
 public:
  Engine(db::Database db, Clock& clock, const llm::Router& router, Staffing staffing);

  Project Open(const Context& ctx, std::string_view project_id) const {
    return {ctx, db_, project_id};
  }

  // On a person's request. Only a failure of the sensing is returned; one of the detection is
  // logged.
  Result<SenseResult> SenseAndDetectGaps(const Project& project, const config::RowRoom& rows) const;
  // After a review round. Gives whether the gate let it run.
  Result<bool> RunReviewSenseCycle(const Project& project, uint64_t round_no);

  SenseGate& gate() { return gate_; }
  Transitions& transitions() { return transitions_; }
  AdviceDecisions& decisions() { return decisions_; }
  const Regulations& regulations() const { return regulations_; }

 private:
  const db::Database db_;
  const agent::RoleLibrary& library_;
  SenseGate gate_;
  Transitions transitions_;
  AdviceDecisions decisions_;
  const Regulations regulations_;
};

}  // namespace loom::corvane::evo
