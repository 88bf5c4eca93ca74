// Who has which part in a node's decision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "corvane/model/human_task_node.h"

namespace loom::corvane::autoops {

// The record that a node guards.
struct NodeRef {
  std::string type;  // A NodeRefType, or empty.
  uint64_t id = 0;
  std::string key;

  bool operator==(const NodeRef&) const = default;
};

// The content of a node's `raci` column, which also holds what has no column of its own.
struct Raci {
  // What is damaged reads as empty.
  static Raci Parse(std::string_view text);
  // Parse(text).ref and Parse(text).node_type, passing over the lists unkept rather than reading
  // every text of them.
  static NodeRef ParseRef(std::string_view text);
  static std::string ParseNodeType(std::string_view text);
  std::string Encode() const&;
  // The same, the texts of the lists moved into the value that is encoded rather than copied.
  std::string Encode() &&;

  std::vector<std::string> responsible;
  std::vector<std::string> approvers;  // Operators or ApproverRoles.
  std::vector<std::string> consulted;
  std::vector<std::string> informed;
  std::string node_type;
  std::vector<std::string> approved_signers;  // In signing order.
  bool require_double_sign = false;
  NodeRef ref;
};

// Someone who wants to decide a node.
struct Decider {
  std::string operator_name;
  bool is_owner = false;
  bool is_admin = false;
};

// Fails, with the reason as its text, unless `decider` may decide the node. Once a node has been
// escalated, the owner and the administrators may do so even if they are no approvers.
Result<void> OperatorCanHandle(const model::HumanTaskNode& node, const Decider& decider);

// The status as it is shown: "completed" when done, "awaiting_second_signer" when half signed.
std::string NodeCompleteStatus(const model::HumanTaskNode& node);

}  // namespace loom::corvane::autoops
