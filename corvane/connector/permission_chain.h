// The six steps that decide a connector call. Pure: PermissionGate gathers their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "corvane/connector/instance.h"
#include "corvane/connector/permission_rules.h"

namespace loom::corvane::connector {

struct PermissionResult {
  bool allowed = true;
  bool need_review = false;  // Allowed once a person has approved.
  std::string reason;
  int step = 0;  // The step that refused or asked for review.
};

// What is known about a call besides its request.
struct CallFacts {
  std::string connector_status;
  std::optional<Time> revoked_at;
  std::string direction;
  ConnectorPermission permission;
  std::optional<AgentConnectorAuth> agent_auth;
  double arrivals = 0;  // Earlier calls of the connector within the last second.
  int64_t daily_count = 0;
  double estimated_cost = 0;
};

// In order: the connector's status, its tool lists, the agent's grant (for an agent's call), the
// data scope, the rate limits and the cost. The first refusal ends the chain.
PermissionResult RunFullPermissionCheck(const ExecuteRequest& request, const CallFacts& facts);

// Steps 2 and 3 alone, which also decide what an agent gets to see.
PermissionResult CheckToolPermission(std::string_view tool, const ConnectorPermission& permission);
PermissionResult CheckAgentAuthorization(const std::optional<AgentConnectorAuth>& auth,
                                         std::string_view tool);

inline constexpr int kAgentAuthorizationStep = 3;

}  // namespace loom::corvane::connector
