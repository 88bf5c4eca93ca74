/*
 * Lets a user list, count, mark as read and delete notifications over HTTP. Each handler settles
 * the user before it reads an ID or a filter, so a request without a user is refused as
 * unauthorized even when its ID is malformed. The user goes along with each call to the service,
 * whose errors are passed on unchanged.
 */
#include "corvane/handler/notification/notification_handler.h"

namespace loom::corvane::handler {
namespace {

// A user ID of 0 means that the request has no user.
Result<uint64_t> RequireUser(const Request& request) {
  const uint64_t user = GetUserID(request);
  if (user == 0) return AppError(kErrUnauthorized, "未获取到用户身份");
  return user;
}

// "abc" and "-1" are refused here, while 0 parses and goes on to the service.
Result<uint64_t> NotificationID(const Request& request) {
  return TRY_OR(request.UintParam("id"), AppError(kErrInvalidRequest, "通知ID格式无效"));
}

notification::Filter ReadFilter(const Request& request) {
  notification::Filter filter{.type = request.Query("type"), .priority = request.Query("priority")};
  const std::string read = request.Query("read");
  // Only these exact spellings set the filter. With "TRUE", or no value, it stays unset and both
  // read and unread are listed.
  if (read == "true" || read == "false") filter.read = read == "true";
  return filter;
}

}  // namespace

void NotificationHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/notifications", this);
  routes.Get("", &NotificationHandler::ListNotifications);
  routes.Get("/unread-count", &NotificationHandler::GetUnreadCount);
  routes.Put("/:id/read", &NotificationHandler::MarkRead);
  routes.Put("/read-all", &NotificationHandler::MarkAllRead);
  routes.Delete("/:id", &NotificationHandler::DeleteNotification);
}

Result<Reply> NotificationHandler::ListNotifications(Request& request) {
  const uint64_t user = TRY(RequireUser(request));
  // The paging is repeated in the answer as it was sent: page=x&per_page=500 comes back as 0 and
  // 500, though 20 rows are read.
  const Paging paging = ReadPagingAsSent(request);
  auto found =
      TRY(notifications_.ListNotifications(request.context(), user, ReadFilter(request), paging));
  return Page(std::move(found), paging);
}

Result<Reply> NotificationHandler::GetUnreadCount(Request& request) {
  const uint64_t user = TRY(RequireUser(request));
  const int64_t unread = TRY(notifications_.GetUnreadCount(request.context(), user));
  return Ok({{"unread_count", unread}});
}

Result<Reply> NotificationHandler::MarkRead(Request& request) {
  const uint64_t user = TRY(RequireUser(request));
  const uint64_t id = TRY(NotificationID(request));
  // Another user's notification is left alone, yet the answer is the same success.
  TRY(notifications_.MarkRead(request.context(), user, id));
  return OkWithMsg("已标记已读");
}

Result<Reply> NotificationHandler::MarkAllRead(Request& request) {
  const uint64_t user = TRY(RequireUser(request));
  const int64_t affected = TRY(notifications_.MarkAllRead(request.context(), user));
  return OkWithMsg("已全部标记已读", {{"affected", affected}});
}

Result<Reply> NotificationHandler::DeleteNotification(Request& request) {
  const uint64_t user = TRY(RequireUser(request));
  const uint64_t id = TRY(NotificationID(request));
  TRY(notifications_.DeleteNotification(request.context(), user, id));
  return OkWithMsg("已删除");
}

}  // namespace loom::corvane::handler
