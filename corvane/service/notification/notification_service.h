#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/db/database.h"
#include "corvane/model/notification.h"

namespace loom::corvane::notification {

// Narrows a list. What is empty or absent matches everything.
struct Filter {
  std::string type;
  std::string priority;
  std::optional<bool> read;
};

// Keeps the in-app notifications. They belong to a user, whichever project they came from; an id
// that is not the user's changes nothing and is no error. Thread-safe.
class NotificationService {
 public:
  explicit NotificationService(db::Database db) : db_(std::move(db)) {}

  // Writes the row and gives `notification` its id.
  Result<void> CreateNotification(const Context& ctx, model::Notification& notification) const;

  Result<int64_t> GetUnreadCount(const Context& ctx, uint64_t user_id) const;
  // Newest first.
  Result<db::Paged<model::Notification>> ListNotifications(const Context& ctx, uint64_t user_id,
                                                           const Filter& filter,
                                                           const Paging& paging) const;

  Result<void> MarkRead(const Context& ctx, uint64_t user_id, uint64_t id) const;
  // Gives how many were unread.
  Result<int64_t> MarkAllRead(const Context& ctx, uint64_t user_id) const;
  Result<void> DeleteNotification(const Context& ctx, uint64_t user_id, uint64_t id) const;

 private:
  db::Query<model::Notification> OfUser(const Context& ctx, uint64_t user_id) const;
  db::Assignments ReadNow() const;

  const db::Database db_;
};

}  // namespace loom::corvane::notification
