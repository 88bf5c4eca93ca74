/*
 * Lists the knowledge candidates that await review in the request's project and confirms one by
 * its node ID, leaving the rules for both to the flywheel manager.
 */
#include "corvane/handler/onboard/knowledge_review_handler.h"

namespace loom::corvane::handler {

void KnowledgeReviewHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/knowledge/review", this);
  routes.Get("", &KnowledgeReviewHandler::ListKnowledgeReview);
  routes.Post("/:id/confirm", &KnowledgeReviewHandler::ConfirmKnowledge);
}

Result<Reply> KnowledgeReviewHandler::ListKnowledgeReview(Request& request) {
  const auto project_id = TRY(RequireProject(request));
  const auto candidates = TRY(flywheel_.ListPendingKnowledge(request.context(), project_id));
  // The list is not paged, so its size is also the total.
  return Ok({{"list", candidates}, {"total", candidates.size()}});
}

Result<Reply> KnowledgeReviewHandler::ConfirmKnowledge(Request& request) {
  const auto node_id = TRY_OR(request.UintParam("id"), Fail(kErrInvalidRequest));
  // A refusal, such as for a node already confirmed, goes out with the flywheel's own code.
  TRY(flywheel_.ConfirmKnowledge(request.context(), node_id));
  return OkWithMsg("知识已确认入库", {{"node_id", node_id}});
}

}  // namespace loom::corvane::handler
