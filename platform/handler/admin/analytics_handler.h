/*
 * Declares the handler behind the console's analytics and audit pages; its request methods are
 * private, as they are reached only through the routes that BindRoutes registers.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/admin/analytics_service.h"
#include "platform/service/admin/audit_service.h"
#include "platform/ws/hub.h"

namespace loom::platform::handler {

// The console's figures and audit views, under /admin.
class AnalyticsHandler {
 public:
  AnalyticsHandler(const service::AnalyticsService& analytics, const service::AuditService& audits,
                   const ws::Hub& hub)
      : analytics_(analytics), audits_(audits), hub_(hub) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  // A plain Reply means that the method has no failure to report; Result<Reply> lets it return an
  // error in place of an answer.
  Reply GetDashboard(Request& request) const;
  Reply TokenOverview(Request& request) const;
  Result<Reply> TokenStats(Request& request) const;
  Result<Reply> BudgetDrift(Request& request) const;

  Result<Reply> ListPromptAudits(Request& request) const;
  Result<Reply> AppendPromptAudit(Request& request) const;
  Result<Reply> ListGovernanceAudits(Request& request) const;
  Result<Reply> GetGovernanceAudit(Request& request) const;
  Reply GetGovernanceOverview(Request& request) const;

  // Borrowed, not owned: both services and the hub must outlive this handler.
  const service::AnalyticsService& analytics_;
  const service::AuditService& audits_;
  const ws::Hub& hub_;
};

}  // namespace loom::platform::handler
