/*
 * Declares the handler that binds the dashboard route and passes each request to the dashboard
 * service, which it borrows.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/dashboard/dashboard_service.h"

namespace loom::platform::handler {

// GET /dashboard: the logged-in user's landing page.
class DashboardHandler {
 public:
  explicit DashboardHandler(const service::DashboardService& dashboard) : dashboard_(dashboard) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> GetDashboard(Request& request) const;

  // Not owned: the service must live as long as the handler.
  const service::DashboardService& dashboard_;
};

}  // namespace loom::platform::handler
