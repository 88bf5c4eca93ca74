/*
 * Declares the handler that binds the permission-lease routes and answers them with the help of a
 * lease manager and a clock.
 */
#pragma once

#include "base/core/clock.h"
#include "corvane/autoops/governance/human/lease_manager.h"
#include "corvane/handler/autoops/scope.h"

namespace loom::corvane::handler {

// A project's permission leases.
class LeaseHandler {
 public:
  LeaseHandler(const autoops::LeaseManager& leases, Clock& clock)
      : leases_(leases), clock_(clock) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListPermissionLeases(Request& request);
  Result<Reply> CreatePermissionLease(Request& request);
  Result<Reply> RevokePermissionLease(Request& request);
  Result<Reply> RenewPermissionLease(Request& request);

  // Empty text gives the default validity; a time that is not after the clock's present is an
  // error.
  Result<Duration> ValidityUntil(std::string_view expires_at) const;

  // Both references are borrowed, so the manager and the clock must outlive the handler.
  const autoops::LeaseManager& leases_;
  Clock& clock_;
};

}  // namespace loom::corvane::handler
