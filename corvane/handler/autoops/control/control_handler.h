#pragma once

#include "corvane/autoops/control/project_control.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// Starts, stops, pauses and resumes a project's loop. Each action leaves an audit row.
class ControlHandler {
 public:
  ControlHandler(db::Database db, const autoops::ProjectControl& control)
      : db_(std::move(db)), control_(control) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Start(Request& request);
  Result<Reply> Stop(Request& request);
  Result<Reply> Pause(Request& request);
  Result<Reply> Resume(Request& request);

  void Audit(const Request& request, std::string action, Json detail = {}) const;

  const db::Database db_;
  const autoops::ProjectControl& control_;
};

}  // namespace loom::corvane::handler
