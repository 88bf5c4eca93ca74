#pragma once

#include "platform/handler/handler.h"
#include "platform/service/money/billing_service.h"
#include "platform/service/report/governance_service.h"
#include "platform/service/report/heartbeat_service.h"

namespace loom::platform::handler {

// What engines report, always for the project and instance of their signature, whatever the body
// names; and the heartbeat that a super administrator enters by hand.
class ReportHandler {
 public:
  ReportHandler(const service::HeartbeatService& heartbeats, const service::BillingService& billing,
                const service::GovernanceService& governance)
      : heartbeats_(heartbeats), billing_(billing), governance_(governance) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> ReportHeartbeat(Request& request) const;
  Result<Reply> ReportTokenBilling(Request& request) const;
  Result<Reply> ReportGovernance(Request& request) const;
  Result<Reply> EnterHeartbeat(Request& request) const;

  const service::HeartbeatService& heartbeats_;
  const service::BillingService& billing_;
  const service::GovernanceService& governance_;
};

}  // namespace loom::platform::handler
