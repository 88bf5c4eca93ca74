/*
 * Declares the HTTP side of the decisions people make on waiting flows. BindRoutes is the one way
 * in: the handlers are private and are reached through the member pointers it registers. The class
 * keeps no state of its own between requests, only references to the two services that do the
 * work.
 */
#pragma once

#include "corvane/flow/offline_tasks.h"
#include "corvane/flow/review_desk.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// What flows wait for from people: compliance holds, approvals and offline tasks.
class FlowDecisionHandler {
 public:
  FlowDecisionHandler(const flow::ReviewDesk& reviews, const flow::OfflineTaskService& tasks)
      : reviews_(reviews), tasks_(tasks) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListPendingCompliance(Request& request);
  Result<Reply> ApproveCompliance(Request& request);
  Result<Reply> RejectCompliance(Request& request);
  Result<Reply> ListPendingApprovals(Request& request);
  Result<Reply> ApproveApproval(Request& request);
  Result<Reply> RejectApproval(Request& request);
  Result<Reply> ConfirmApproval(Request& request);
  Result<Reply> CreateOfflineTask(Request& request);
  Result<Reply> ListOfflineTasks(Request& request);
  Result<Reply> CompleteOfflineTask(Request& request);
  Result<Reply> RejectOfflineTask(Request& request);
  Result<Reply> NeedHelpOfflineTask(Request& request);
  Result<Reply> AppendThreadMessage(Request& request);

  // Both services are borrowed, not owned: they must outlive this handler, and a temporary must
  // not be passed to the constructor.
  const flow::ReviewDesk& reviews_;
  const flow::OfflineTaskService& tasks_;
};

}  // namespace loom::corvane::handler
