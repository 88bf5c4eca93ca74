/*
 * Builds the platform's HTTP surface: each handler is constructed from the parts of Services that
 * it needs, binds its routes to the surface's groups and is then kept by the Api. The constructor
 * does all of this, so the router is complete before a server can be started on it. Forwarding is
 * mounted only when Services has an engine client, and it then also takes the requests that no
 * bound route matches.
 */
#include "platform/app/api.h"

#include "base/log/log.h"
#include "platform/handler/admin/admin_handler.h"
#include "platform/handler/admin/analytics_handler.h"
#include "platform/handler/auth/auth_handler.h"
#include "platform/handler/chat/chat_handler.h"
#include "platform/handler/company/company_handler.h"
#include "platform/handler/company/member_handler.h"
#include "platform/handler/dashboard/dashboard_handler.h"
#include "platform/handler/forward/project_forward_handler.h"
#include "platform/handler/forward/share_forward_handler.h"
#include "platform/handler/ledger/ledger_handler.h"
#include "platform/handler/project/cloud_handler.h"
#include "platform/handler/project/instance_handler.h"
#include "platform/handler/project/project_handler.h"
#include "platform/handler/report/report_handler.h"
#include "platform/handler/socket/ws_handler.h"

namespace loom::platform::app {

Api::Api(Services& services)
    : surface_(services.config, services.auth, services.credentials, services.clock) {
  // The total is held to half the descriptor limit, so that sockets cannot use up what files and
  // other connections need. main raises that limit before it starts the application, so the cap
  // follows the raised one.
  Mount<handler::WSHandler>(
      services.hub, services.config.ws.allowed_origins,
      http::ConnectionLimit::Caps{
          .total = http::WithinHalfTheDescriptors(
              services.config.ws.max_conns,
              "ws.max_conns is more than half the platform's descriptor limit, which caps it"),
          .per_key = services.config.ws.max_conns_per_user});
  Mount<handler::AuthHandler>(services.auth, services.clock);
  Mount<handler::CompanyHandler>(services.companies, services.departments);
  Mount<handler::MemberHandler>(services.members, services.invitations);
  Mount<handler::LedgerHandler>(services.ledger);
  Mount<handler::ReportHandler>(services.heartbeats, services.billing, services.governance);
  Mount<handler::DashboardHandler>(services.dashboard);
  Mount<handler::AdminHandler>(services.admin);
  Mount<handler::AnalyticsHandler>(services.analytics, services.audits, services.hub);
  Mount<handler::ChatHandler>(services.conversations, services.attachments, services.chat);
  MountProjects(services);
  if (services.engines) MountForwarding(services, *services.engines);

  // Runs after the last mount, so that the list includes the forwarding routes when there are any.
  if (services.config.log.level == "debug") {
    for (const std::string& route : router().ListRoutes()) log::Debug("route", {{"route", route}});
  }
}

void Api::MountProjects(Services& services) {
  const service::ProjectAccess& access = services.project_access;
  Mount<handler::ProjectHandler>(access, services.project_creator, services.projects);
  Mount<handler::InstanceHandler>(access, services.instances, services.registrar,
                                  services.instance_secrets, services.confirmer, services.probe);
  Mount<handler::CloudHandler>(access, services.clouds, services.orchestrator, services.instances);
}

void Api::MountForwarding(Services& services, const service::CorvaneClient& engines) {
  Mount<handler::ShareForwardHandler>(engines, services.clock);
  // The handler lives on the heap and handlers_ shares its ownership, so this reference stays
  // valid when the vector grows and after this method returns. The fallback below depends on that,
  // because it captures the handler by reference.
  const auto& forwarder = Mount<handler::ProjectForwardHandler>(
      engines, services.credentials, services.project_access, services.pauser,
      services.config.corvane_forward.bound_project_id);
  surface_.ForwardUnmatched(
      [&forwarder](http::Request& request) { return forwarder.Forward(request, request.path()); });
}

}  // namespace loom::platform::app
