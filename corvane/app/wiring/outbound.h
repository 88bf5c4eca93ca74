#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/app/wiring/notifications.h"
#include "corvane/notify/outbound/outbound.h"

namespace loom::corvane::wiring {

struct Connectors;

// The notifier of every component that has something to tell people.
struct OutboundNotifications final : Phase {
  OutboundNotifications(Core& core, Notifications& notifications, Connectors& connectors);
  void Start() override { sender.Start(); }

  notify::Outbound sender;
};

}  // namespace loom::corvane::wiring
