#pragma once

#include <utility>

#include "corvane/autoops/governance/planner/planned_tasks.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::handler {

// The steps by which a person and a model plan a software task, or a change to an earlier one. No
// order is enforced, and each step can be repeated.
class PlanHandler {
 public:
  PlanHandler(db::Database db, const autoops::PlannedTasks& tasks, llm::Gateway& llm)
      : db_(std::move(db)), tasks_(tasks), llm_(llm) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> PlanChat(Request& request);
  Result<Reply> PlanConvoSummary(Request& request);
  Result<Reply> PlanGenerateDocs(Request& request);
  Result<Reply> PlanGetDoc(Request& request);
  Result<Reply> PlanSaveDoc(Request& request);
  Result<Reply> PlanReviewApply(Request& request);
  Result<Reply> PlanGenerateModules(Request& request);
  Result<Reply> PlanSubmit(Request& request);
  Result<Reply> ModifyChat(Request& request);
  Result<Reply> ModifyConfirm(Request& request);

  Result<void> RequireModel() const;

  const db::Database db_;
  const autoops::PlannedTasks& tasks_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::handler
