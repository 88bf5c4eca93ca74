#pragma once

#include <string_view>
#include <utility>

#include "corvane/autoops/governance/human/human_manager.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::handler {

// A project's human nodes. A node of another project looks like a missing one.
class HumanTaskHandler {
 public:
  HumanTaskHandler(db::Database db, autoops::HumanManager& human,
                   notify::NotificationSender& notifier)
      : db_(std::move(db)), human_(human), notifier_(notifier) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListHumanTasks(Request& request);
  Result<Reply> CreateHumanTask(Request& request);
  Result<Reply> GetHumanTask(Request& request);
  Result<Reply> CompleteHumanTask(Request& request);
  Result<Reply> NotifyHumanTask(Request& request);
  Result<Reply> EscalateHumanTask(Request& request);

  // The node that a path names.
  struct NodePath {
    std::string project_id;
    uint64_t id = 0;
  };
  static Result<NodePath> ReadPath(const Request& request);
  Result<model::HumanTaskNode> OwnedNode(const Request& request, const NodePath& path) const;
  // Gives the answer's "dispatch". Lets go of `note` once the notice is written, before it is sent.
  std::string_view AnnounceEscalation(const Context& ctx, const model::HumanTaskNode& node,
                                      std::string note);

  const db::Database db_;
  autoops::HumanManager& human_;
  notify::NotificationSender& notifier_;
};

}  // namespace loom::corvane::handler
