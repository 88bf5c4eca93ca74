#include "platform/app/api.h"

#include "base/log/log.h"
#include "platform/handler/admin/admin_handler.h"
#include "platform/handler/admin/analytics_handler.h"
#include "platform/handler/auth/auth_handler.h"
#include "platform/handler/company/company_handler.h"
#include "platform/handler/company/member_handler.h"
#include "platform/handler/dashboard/dashboard_handler.h"
#include "platform/handler/ledger/ledger_handler.h"
#include "platform/handler/report/report_handler.h"
#include "platform/handler/socket/ws_handler.h"

namespace loom::platform::app {

Api::Api(Services& services)
    : surface_(services.config, services.auth, services.credentials, services.clock) {
  Mount<handler::WSHandler>(services.hub, services.config.ws.allowed_origins);
  Mount<handler::AuthHandler>(services.auth, services.clock);
  Mount<handler::CompanyHandler>(services.companies, services.departments);
  Mount<handler::MemberHandler>(services.members, services.invitations);
  Mount<handler::LedgerHandler>(services.ledger);
  Mount<handler::ReportHandler>(services.heartbeats, services.billing, services.governance);
  Mount<handler::DashboardHandler>(services.dashboard);
  Mount<handler::AdminHandler>(services.admin);
  Mount<handler::AnalyticsHandler>(services.analytics, services.audits, services.hub);

  if (services.config.log.level == "debug") {
    for (const std::string& route : router().ListRoutes()) log::Debug("route", {{"route", route}});
  }
}

}  // namespace loom::platform::app
