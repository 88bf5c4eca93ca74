#pragma once

#include "corvane/agent/org/arbitration/arbitrator.h"
#include "corvane/handler/handler.h"
#include "corvane/service/featureflag/feature_flag_service.h"

namespace loom::corvane::handler {

// The calling project's arbitration cases. A step runs inside its request, model calls included.
class ArbitratorHandler {
 public:
  ArbitratorHandler(const agent::Arbitrator& arbitrator,
                    const featureflag::FeatureFlagService& flags)
      : arbitrator_(arbitrator), flags_(flags) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListCases(Request& request);
  Result<Reply> CreateCase(Request& request);
  Result<Reply> GetCase(Request& request);
  Result<Reply> TriggerCollect(Request& request);
  Result<Reply> TriggerResolve(Request& request);
  Result<Reply> EscalateCase(Request& request);
  Result<Reply> GetDecisionLogs(Request& request);

  Result<void> RequireFeature(const Request& request, std::string_view refusal) const;
  // The case, provided that it is the verified project's and that has the feature on.
  Result<model::ArbitrationCase> OwnCase(const Request& request, uint64_t case_id) const;
  Result<model::ArbitrationCase> CaseOfPath(const Request& request) const;
  // The case as a step has left it. `step` names the step when that cannot be read.
  Reply ReadBack(const Request& request, uint64_t case_id, std::string_view done,
                 std::string_view step) const;

  const agent::Arbitrator& arbitrator_;
  const featureflag::FeatureFlagService& flags_;
};

}  // namespace loom::corvane::handler
