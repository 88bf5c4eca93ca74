#pragma once

#include <string>
#include <string_view>

#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// What the person behind one request may do with human nodes, by the identity that was signed.
// Refusals are logged and have code 3000.
class NodeAccess {
 public:
  NodeAccess(const db::Database& db, const Request& request, std::string project_id);

  const std::string& operator_name() const { return identity_.operator_name; }

  // An ordinary member may name only themselves as approver, or nobody.
  Result<void> MayAuthor(const autoops::RaciAssignments& raci) const;
  Result<void> MayDecide(const model::HumanTaskNode& node) const;

 private:
  std::string AuthoringRefusal(const std::vector<std::string>& approvers) const;
  std::string DenialHint() const;
  std::string_view verified() const { return middleware::VerificationName(identity_.verified); }

  const std::string project_id_;
  const middleware::ActingIdentity identity_;
  const std::string header_operator_;
  const protocol::Channel channel_;
  const std::optional<std::string> owner_;
  const bool is_owner_;
};

}  // namespace loom::corvane::handler
