#pragma once

#include "corvane/connector/admin/connector_admin.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// /api/v1/connectors: the engine's connectors, their calls and their audit trail, shared by all
// hosted projects. Also the public /api/v1/webhook/:platform, where outside services call in.
class ConnectorHandler {
 public:
  ConnectorHandler(connector::ConnectorAdmin& admin, connector::Registry& registry,
                   connector::WebhookRouter& webhooks)
      : admin_(admin), registry_(registry), webhooks_(webhooks) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> Register(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> Execute(Request& request);
  Result<Reply> ListAuditLogs(Request& request);
  Result<Reply> ApproveAudit(Request& request);
  Result<Reply> RejectAudit(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> SetStatus(Request& request);
  Result<Reply> ListVersions(Request& request);
  Result<Reply> Rollback(Request& request);
  Result<Reply> UpdatePermission(Request& request);
  Result<Reply> Kill(Request& request);
  Result<Reply> ReceiveWebhook(Request& request);

  connector::ConnectorAdmin& admin_;
  connector::Registry& registry_;
  connector::WebhookRouter& webhooks_;
};

}  // namespace loom::corvane::handler
