// What the evolution leaves behind: change logs say what was done, decision traces say why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/evo/project.h"
#include "corvane/model/change_log.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

inline constexpr auto kOrgEntity = "org";

struct OrgAction {
  static constexpr auto kBudgetWarn = "budget_warn";
  static constexpr auto kExpand = "expand";
  static constexpr auto kRollback = "rollback";
  static constexpr auto kTransition = "transition";
  static constexpr auto kTransitionRollback = "transition_rollback";
  static constexpr auto kRegulation = "regulation";
};

struct Change {
  std::string entity_type = kOrgEntity;
  std::string entity_id;
  std::string action;
  Json detail = Json::Object();
  std::string reason;
  std::string operator_id;
  std::string rollback_point;
};

Result<void> WriteChangeLog(const Project& project, const Change& change);
// What the change's row keeps of its texts, which count with the project's rows.
uint64_t KeptBytes(const Change& change);
// The organisation's entries of one OrgAction, newest first.
db::Query<model::ChangeLog> OrgChanges(const Project& project, std::string_view action);

// Of a decision about the project itself.
Result<void> RecordDecisionTrace(const Project& project, std::string_view entity_type,
                                 const Json& input, const Json& rules_hit);
// Newest first. An empty filter lets all through. A trace may carry long texts, so a list reads
// the rows one at a time.
db::Query<model::DecisionTrace> ListDecisionTraces(const Project& project,
                                                   std::string_view entity_type,
                                                   std::string_view entity_id);

}  // namespace loom::corvane::evo
