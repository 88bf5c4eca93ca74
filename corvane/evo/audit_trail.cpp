/*
 * Writes change logs and decision traces for a project and builds the queries that list them. JSON
 * parts are stored as their encoded text, and `KeptBytes` measures that same text, so a caller can
 * weigh a change before `WriteChangeLog` stores it.
 */
#include "corvane/evo/audit_trail.h"

#include "base/crypto/random.h"

namespace loom::corvane::evo {

Result<void> WriteChangeLog(const Project& project, const Change& change) {
  return project.Create(model::ChangeLog{.entity_type = change.entity_type,
                                         .entity_id = change.entity_id,
                                         .action = change.action,
                                         .detail = change.detail.Encode(),
                                         .reason = change.reason,
                                         .operator_ = change.operator_id,
                                         .rollback_point = change.rollback_point});
}

// Adds up the fields that `WriteChangeLog` copies into the row, so a text added there must be
// added here too. A change with nothing set but the action "expand" weighs 3 for "org", 6 for the
// action and 2 for the empty object "{}": 11 bytes.
uint64_t KeptBytes(const Change& change) {
  return change.entity_type.size() + change.entity_id.size() + change.action.size() +
         change.detail.Encode().size() + change.reason.size() + change.operator_id.size() +
         change.rollback_point.size();
}

db::Query<model::ChangeLog> OrgChanges(const Project& project, std::string_view action) {
  return project.Of<model::ChangeLog>()
      .Where("entity_type = ? AND action = ?", kOrgEntity, action)
      .Order("created_at DESC, id DESC");
}

Result<void> RecordDecisionTrace(const Project& project, std::string_view entity_type,
                                 const Json& input, const Json& rules_hit) {
  // The decision concerns the project, so `entity_id` is the project's own id, and that is the id
  // to filter by when listing these traces.
  return project.Create(model::DecisionTrace{.trace_id = "trace-" + crypto::NewUuid(),
                                             .entity_type = std::string(entity_type),
                                             .entity_id = project.project_id,
                                             .input_snapshot = input.Encode(),
                                             .rules_hit = rules_hit.Encode()});
}

db::Query<model::DecisionTrace> ListDecisionTraces(const Project& project,
                                                   std::string_view entity_type,
                                                   std::string_view entity_id) {
  return project.Of<model::DecisionTrace>()
      .WhereIfSet("entity_type = ?", entity_type)
      .WhereIfSet("entity_id = ?", entity_id)
      .Order("created_at DESC, id DESC");
}

}  // namespace loom::corvane::evo
