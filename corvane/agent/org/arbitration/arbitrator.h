#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/org/arbitration/panel.h"
#include "corvane/config/row_room.h"
#include "corvane/model/arbitration.h"

namespace loom::corvane::agent {

// Settles a question on which agents disagree, in four steps: proposals, cross review, conflict
// detection and the decision. A step blocks for its model calls, which are billed to the case's
// project. It writes only its own columns, so an escalation made meanwhile stands. What a case
// keeps of its caller's texts is weighed against the project's room in `rows` (config::RowRoom),
// and one past it is refused and writes nothing. Thread-safe.
class Arbitrator {
 public:
  using AgentIDs = std::vector<std::string>;

  Arbitrator(db::Database db, const config::RowRoom& rows, llm::Gateway& llm)
      : db_(std::move(db)), rows_(rows), llm_(llm) {}

  Result<model::ArbitrationCase> CreateCase(const Context& ctx, std::string_view project_id,
                                            std::string_view topic,
                                            const AgentIDs& agent_ids) const;
  Result<std::optional<model::ArbitrationCase>> GetCase(const Context& ctx, uint64_t case_id) const;
  // Newest first.
  Result<std::vector<model::ArbitrationCase>> ListCases(const Context& ctx,
                                                        std::string_view project_id,
                                                        int64_t limit) const;
  // The rows that ListCases reads, for a list that reads them one at a time: a case may carry
  // long texts.
  db::Query<model::ArbitrationCase> CasesOf(const Context& ctx, std::string_view project_id,
                                            int64_t limit) const;
  // Oldest first.
  Result<std::vector<model::DecisionLog>> GetDecisionLogs(const Context& ctx,
                                                          uint64_t case_id) const;

  // The steps. Each may be run on a case in any status, and so reopens one that had ended.
  Result<void> CollectProposals(const Context& ctx, uint64_t case_id, std::string_view topic,
                                const AgentIDs& agent_ids) const;
  Result<void> CrossReview(const Context& ctx, uint64_t case_id) const;
  Result<void> DetectConflicts(const Context& ctx, uint64_t case_id) const;
  Result<void> ResolveConflicts(const Context& ctx, uint64_t case_id) const;

  // These two run several steps, and start no further one once the case has been escalated.
  // The decision, after review and conflict detection where `dispute` had not come that far.
  Result<void> Conclude(const Context& ctx, const model::ArbitrationCase& dispute) const;
  // All four steps. A case that cannot be decided is escalated.
  Result<model::ArbitrationCase> RunFullArbitration(const Context& ctx, uint64_t case_id,
                                                    std::string_view topic,
                                                    const AgentIDs& agent_ids) const;

  // Hands a case in any status to a human.
  Result<void> Escalate(const Context& ctx, uint64_t case_id, std::string_view reason) const;
  // Records by hand whether an agent's proposal was accepted.
  Result<void> LogDecision(const Context& ctx, uint64_t case_id, std::string_view agent_id,
                           bool accepted, std::string_view reason) const;

 private:
  // What a step does with a case that it finds escalated.
  enum class IfEscalated { kReopen, kSkip };

  Result<void> Review(const Context& ctx, uint64_t case_id, IfEscalated if_escalated) const;
  Result<void> Detect(const Context& ctx, uint64_t case_id, IfEscalated if_escalated) const;
  Result<void> Decide(const Context& ctx, uint64_t case_id, IfEscalated if_escalated) const;

  db::Query<model::ArbitrationCase> Row(const Context& ctx, uint64_t case_id) const;
  Result<model::ArbitrationCase> Load(const Context& ctx, uint64_t case_id) const;
  // Writes a step's entry status, and returns whether the step is to run.
  Result<bool> Enter(const Context& ctx, uint64_t case_id, std::string_view status,
                     IfEscalated if_escalated) const;
  Result<void> MarkAccepted(const Context& ctx, std::string_view decision,
                            const std::vector<model::DecisionLog>& logs) const;

  const db::Database db_;
  const config::RowRoom& rows_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::agent
