#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/service/platformlink/billing_reporter.h"
#include "corvane/service/platformlink/heartbeat.h"

namespace loom::corvane::wiring {

struct Admission;

// What the engine reports to the platform: that it lives, and what it has spent.
struct PlatformLink final : Phase {
  PlatformLink(Core& core, Admission& admission);
  void Start() override;

  platformlink::HeartbeatService heartbeat;
  platformlink::PlatformBillingReporter billing_reporter;
};

}  // namespace loom::corvane::wiring
