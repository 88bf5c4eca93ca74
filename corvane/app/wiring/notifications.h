/*
 * Exposes the notification service as a public member, so that a later phase, such as
 * OutboundNotifications, can build on it.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/notification/notification_handler.h"
#include "corvane/service/notification/notification_service.h"

namespace loom::corvane::wiring {

// The in-app notifications.
struct Notifications final : Phase {
  explicit Notifications(Core& core);
  void BindRoutes(const handler::RouteGroups& groups) override;

  notification::NotificationService service;
  // Must follow service, which its constructor receives.
  handler::NotificationHandler handler;
};

}  // namespace loom::corvane::wiring
