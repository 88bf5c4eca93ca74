#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/model/arbitration.h"

namespace loom::corvane::llm {
class Gateway;
}

namespace loom::corvane::agent {

// The model in the parts that it plays in one case: expert, reviewer, analyst and CEO. An answer
// that is not the JSON asked for is never a failure; a plain substitute takes its place.
class ArbitrationPanel {
 public:
  // Calls are billed to `project_id`, unless the context names a project.
  ArbitrationPanel(llm::Gateway& llm, const Context& ctx, std::string project_id,
                   std::string topic);

  Result<model::AgentProposal> Propose(std::string_view agent_id) const;
  Result<model::ReviewEntry> Review(std::string_view reviewer_id,
                                    const model::AgentProposal& target) const;
  Result<std::vector<model::ConflictPoint>> FindConflicts(
      const std::vector<model::AgentProposal>& proposals) const;
  // Free text.
  Result<std::string> Decide(const model::ArbitrationCase& dispute,
                             const std::vector<model::DecisionLog>& logs) const;

 private:
  Result<void> RequireModel() const;
  Result<std::string> Ask(std::string_view system_prompt, const std::string& user_prompt) const;

  llm::Gateway& llm_;
  const Context ctx_;
  const std::string topic_;
};

// Whether a decision calls for a human. A negated call ("不需要人工介入") is none.
bool AsksForHuman(std::string_view decision);

}  // namespace loom::corvane::agent
