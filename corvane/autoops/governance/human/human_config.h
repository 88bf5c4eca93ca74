#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/core/duration.h"
#include "corvane/autoops/governance/human/node_request.h"

namespace loom::corvane::autoops {

// The rules of human approval. The initialisers are what the engine runs with.
struct HumanConfig {
  // For a node type that `default_sla` lacks.
  static constexpr Duration kFallbackSLA = 4h;

  std::map<std::string, Duration> default_sla = {
      {NodeType::kDecision, 4h},   {NodeType::kAuthorization, 24h}, {NodeType::kOffline, 48h},
      {NodeType::kCompliance, 1h}, {NodeType::kRedChannel, 1h},     {NodeType::kBudget, 24h},
      {NodeType::kFailback, 4h},
  };
  std::vector<std::string> escalation_default = {ApproverRole::kProjectOwner,
                                                 ApproverRole::kPlatformAdmin};
  Duration lease_sweep_interval = 60s;
  Duration sla_check_interval = 30s;
  std::vector<std::string> double_sign_risk_types = {NodeType::kCompliance, NodeType::kRedChannel};
  double default_cost_ceiling = 200;  // In yuan.
  double max_cost_ceiling = 2000;
  std::vector<std::string> sensitive_action_prefixes = {
      "publish_",  "delete_", "pay_",   "transfer_", "charge_",    "send_",      "deploy_",
      "purchase_", "refund_", "grant_", "revoke_",   "provision_", "unpublish_",
  };
};

}  // namespace loom::corvane::autoops
