#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/autoops/governance/human/human_manager.h"
#include "corvane/service/guided/case_library.h"

namespace loom::corvane::onboard {

struct PendingKnowledge {
  uint64_t node_id = 0;
  std::string title;
  std::string detail;
  std::string status;
};
JSON_FIELDS(PendingKnowledge, node_id, title, detail, status);

// Decides how a good turn of the advisor becomes a case study: at once or, where the project wants
// new knowledge reviewed, through an approval node of its own. Thread-safe.
class FlywheelManager {
 public:
  FlywheelManager(db::Database db, autoops::HumanManager& human, const guided::CaseLibrary& cases)
      : db_(std::move(db)), human_(human), cases_(cases) {}

  // Gives the node that waits for a person, or nothing when the case study was written. Fails
  // closed: nothing is promoted when the project's setting cannot be read.
  Result<std::optional<uint64_t>> MaybePromoteToCaseStudy(const Context& ctx,
                                                          const guided::Promotion& promotion) const;

  // The candidates among the project's 100 newest pending nodes.
  Result<std::vector<PendingKnowledge>> ListPendingKnowledge(const Context& ctx,
                                                             std::string_view project_id) const;

  // Code 4000 for any node but a candidate of the context's project. The node is completed first,
  // so that it promotes at most once; a promotion that then fails must be requested anew.
  Result<void> ConfirmKnowledge(const Context& ctx, uint64_t node_id) const;

 private:
  Result<bool> KnowledgeReviewEnabled(const Context& ctx, std::string_view project_id) const;
  Result<model::HumanTaskNode> FindCandidate(const Context& ctx, uint64_t node_id) const;
  Result<void> LogKnowledgeChange(const Context& ctx, const model::HumanTaskNode& node) const;

  const db::Database db_;
  autoops::HumanManager& human_;
  const guided::CaseLibrary& cases_;
};

}  // namespace loom::corvane::onboard
