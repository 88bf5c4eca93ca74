/*
 * Declares the handler that binds the notification routes and answers them through a service that
 * it does not own.
 */
#pragma once

#include "corvane/handler/handler.h"
#include "corvane/service/notification/notification_service.h"

namespace loom::corvane::handler {

// /api/v1/notifications: the in-app notifications of the request's user.
class NotificationHandler {
 public:
  explicit NotificationHandler(const notification::NotificationService& notifications)
      : notifications_(notifications) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListNotifications(Request& request);
  Result<Reply> GetUnreadCount(Request& request);
  Result<Reply> MarkRead(Request& request);
  Result<Reply> MarkAllRead(Request& request);
  Result<Reply> DeleteNotification(Request& request);

  // Held by reference, so the service must outlive this handler, just as the handler must outlive
  // the routes bound to it.
  const notification::NotificationService& notifications_;
};

}  // namespace loom::corvane::handler
