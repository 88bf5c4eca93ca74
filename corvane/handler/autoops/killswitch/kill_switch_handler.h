#pragma once

#include <functional>
#include <string>

#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

struct KillSwitchRequest {
  std::string scope;  // "all", "category" or "tool".
  std::string category;
  std::string reason;
};
JSON_FIELDS(KillSwitchRequest, scope, category, reason);

// The emergency stop. Only the scope "all" is carried out; every attempt enters the change log.
class KillSwitchHandler {
 public:
  // Ends a project's loop and its running round. Fails with kErrNotFound when no loop runs.
  using StopLoop = std::function<Result<void>(const std::string& project_id)>;

  KillSwitchHandler(db::Database db, StopLoop stop_loop)
      : db_(std::move(db)), stop_loop_(std::move(stop_loop)) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> KillSwitch(Request& request);
  Error RefuseScope(const Request& request, const std::string& project,
                    const KillSwitchRequest& order);
  Result<Reply> StopAll(const Request& request, const std::string& project,
                        const KillSwitchRequest& order);
  Result<void> MarkStopped(const Context& ctx, const std::string& project);
  void Record(const Request& request, const std::string& project, const KillSwitchRequest& order,
              const Json& outcome);

  const db::Database db_;
  const StopLoop stop_loop_;
};

}  // namespace loom::corvane::handler
