/*
 * Reads and writes notification rows. Apart from creation, each operation builds on the query from
 * OfUser, so an id is matched only among that user's rows. Both ways of marking as read share the
 * assignments from ReadNow.
 */
#include "corvane/service/notification/notification_service.h"

namespace loom::corvane::notification {

using model::Notification;

Result<void> NotificationService::CreateNotification(const Context& ctx,
                                                     Notification& notification) const {
  return db_.Create(ctx, notification);
}

Result<int64_t> NotificationService::GetUnreadCount(const Context& ctx, uint64_t user_id) const {
  return OfUser(ctx, user_id).Where("NOT read").Count();
}

Result<db::Paged<Notification>> NotificationService::ListNotifications(const Context& ctx,
                                                                       uint64_t user_id,
                                                                       const Filter& filter,
                                                                       const Paging& paging) const {
  // `read` is optional so that false, which asks for the unread, differs from no condition at all.
  // The id in the order breaks ties between equal times, which keeps the pages from shuffling such
  // rows.
  return OfUser(ctx, user_id)
      .WhereIfSet("type = ?", filter.type)
      .WhereIfSet("priority = ?", filter.priority)
      .WhereIfSet("read = ?", filter.read)
      .Order("created_at DESC, id DESC")
      .FindPage(paging.Normalized());
}

Result<void> NotificationService::MarkRead(const Context& ctx, uint64_t user_id,
                                           uint64_t id) const {
  // The number of rows is dropped, so an id that matches nothing still ends in success.
  TRY(OfUser(ctx, user_id).WhereID(id).Update(ReadNow()));
  return {};
}

Result<int64_t> NotificationService::MarkAllRead(const Context& ctx, uint64_t user_id) const {
  // Skipping rows already read keeps their first `read_at` and makes the count that of newly read
  // ones.
  return OfUser(ctx, user_id).Where("NOT read").Update(ReadNow());
}

Result<void> NotificationService::DeleteNotification(const Context& ctx, uint64_t user_id,
                                                     uint64_t id) const {
  TRY(OfUser(ctx, user_id).WhereID(id).Delete());
  return {};
}

db::Query<Notification> NotificationService::OfUser(const Context& ctx, uint64_t user_id) const {
  return db_.From<Notification>(ctx).Where("user_id = ?", user_id);
}

db::Assignments NotificationService::ReadNow() const {
  return {{"read", true}, {"read_at", db_.Now()}};
}

}  // namespace loom::corvane::notification
