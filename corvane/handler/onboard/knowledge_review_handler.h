#pragma once

#include "corvane/handler/handler.h"
#include "corvane/onboard/flywheel/flywheel_manager.h"

namespace loom::corvane::handler {

// /api/v1/knowledge/review: the turns that wait for a person before they become case studies.
class KnowledgeReviewHandler {
 public:
  explicit KnowledgeReviewHandler(const onboard::FlywheelManager& flywheel) : flywheel_(flywheel) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListKnowledgeReview(Request& request);
  Result<Reply> ConfirmKnowledge(Request& request);

  const onboard::FlywheelManager& flywheel_;
};

}  // namespace loom::corvane::handler
