/*
 * Declares the body of a kill-switch request and the handler that stops a project's loop through
 * the engine and keeps the stored status and change log in step.
 */
#pragma once

#include <string>

#include "corvane/autoops/rounds/engine.h"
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
  KillSwitchHandler(db::Database db, autoops::AutoOpsEngine& engine)
      : db_(std::move(db)), engine_(engine) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> KillSwitch(Request& request);
  // Returns a bare Error, as there is no way through it that succeeds.
  Error RefuseScope(const Request& request, const std::string& project,
                    const KillSwitchRequest& order);
  Result<Reply> StopAll(const Request& request, const std::string& project,
                        const KillSwitchRequest& order);
  // Touches only the stored status; the loop must have been stopped before.
  Result<void> MarkStopped(const Context& ctx, const std::string& project);
  void Record(const Request& request, const std::string& project, const KillSwitchRequest& order,
              const Json& outcome);

  const db::Database db_;
  // Borrowed, so the engine must outlive the handler.
  autoops::AutoOpsEngine& engine_;
};

}  // namespace loom::corvane::handler
