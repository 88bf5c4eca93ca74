/*
 * Answers the dashboard route with what the dashboard service reports for the user whom GetUserID
 * finds in the request.
 */
#include "platform/handler/dashboard/dashboard_handler.h"

namespace loom::platform::handler {

void DashboardHandler::BindRoutes(const RouteGroups& groups) const {
  groups.api.Group("/dashboard", this).Get("", &DashboardHandler::GetDashboard);
}

Result<Reply> DashboardHandler::GetDashboard(Request& request) const {
  // TRY returns a service error to the caller at once.
  return Ok(TRY(dashboard_.GetDashboard(request.context(), GetUserID(request))));
}

}  // namespace loom::platform::handler
