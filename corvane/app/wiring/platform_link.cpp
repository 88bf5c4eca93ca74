/*
 * Wires the heartbeat and the billing reporter, and starts them in that order.
 */
#include "corvane/app/wiring/platform_link.h"

#include "corvane/app/wiring/admission.h"

namespace loom::corvane::wiring {
namespace {

platformlink::BillingTargetSource HostTargets(const Core& core, Admission& admission) {
  // Without a grant store the reporter gets a default-constructed target source, and the HMAC
  // secret is not used for it.
  if (!admission.grant_store) return {};
  // The grants are listed when the source is called, not now. The lambda refers to the store
  // itself, so Admission must outlive the reporter.
  return platformlink::HostGrantTargets(
      [&grants = *admission.grant_store](const Context& ctx) { return grants.List(ctx); },
      core.config.platform.hmac_secret);
}

}  // namespace

PlatformLink::PlatformLink(Core& core, Admission& admission)
    : heartbeat(core.config.platform, core.db, core.hub, core.clock, core.started_at),
      billing_reporter(core.config.platform, core.db, core.clock, HostTargets(core, admission)) {}

void PlatformLink::Start() {
  heartbeat.Start();
  billing_reporter.Start();
}

}  // namespace loom::corvane::wiring
