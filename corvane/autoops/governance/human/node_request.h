// How any part of the engine asks a person to decide.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/model/human_task_node.h"

namespace loom::corvane::autoops {

// The node types that have an SLA and a label of their own. Any other text is allowed too.
struct NodeType {
  static constexpr auto kDecision = "decision";
  static constexpr auto kAuthorization = "authorization";
  static constexpr auto kOffline = "offline";
  static constexpr auto kCompliance = "compliance";
  static constexpr auto kRedChannel = "red_channel";
  static constexpr auto kBudget = "budget";
  static constexpr auto kFailback = "failback";
};

// The kinds of record to which a node's decision is carried over.
struct NodeRefType {
  static constexpr auto kPaperOrder = "paper_order";
  static constexpr auto kConnectorAudit = "connector_audit";
};

// In a list of approvers, these stand for whoever holds the role.
struct ApproverRole {
  static constexpr auto kProjectOwner = "project_owner";
  static constexpr auto kPlatformAdmin = "platform_admin";
};

// From a letter (R responsible, A approvers, C consulted, I informed) to users or roles.
using RaciAssignments = std::map<std::string, std::vector<std::string>>;

// Makes the project's owner and the platform's administrators the approvers.
inline RaciAssignments OwnerOrAdminApproves() {
  return {{"A", {ApproverRole::kProjectOwner, ApproverRole::kPlatformAdmin}}};
}

struct CreateNodeRequest {
  std::string project_id;
  std::string task_id;    // A free reference of the caller's.
  std::string node_type;  // Usually a NodeType.
  std::string title;
  std::string description;
  std::string action;       // Matched against the sensitive prefixes and the red-channel rules.
  double cost_ceiling = 0;  // In yuan. Only shown, in front of the description.
  RaciAssignments raci;
  bool require_double_sign = false;
  bool degrade_on_timeout = false;  // An overdue node closes instead of escalating.
  int64_t sla_override = 0;         // Seconds; when positive, replaces the type's SLA.
  std::string autonomy_level;       // A model::AutonomyLevel; empty means L2.
  std::vector<std::string> notify_channels;
  std::string email;
  uint64_t round_id = 0;  // Not stored.
  std::string ref_type;   // A NodeRefType, or empty.
  uint64_t ref_id = 0;    // Of a connector audit.
  std::string ref_key;    // The uid of a paper order.
};

class HumanNodeCreator {
 public:
  virtual ~HumanNodeCreator() = default;

  // Opens a node, or gives the open one that has the same title, task and reference. Gives no node
  // when the action may run without a person. The request's texts move on into the node.
  // Thread-safe.
  virtual Result<std::optional<model::HumanTaskNode>> CreateNode(const Context& ctx,
                                                                 CreateNodeRequest request) = 0;
};

}  // namespace loom::corvane::autoops
