#pragma once

#include <cstdint>
#include <functional>

#include "base/db/database.h"

namespace loom::platform::service {

// What one user keeps on the platform: the files of their conversations' attachments and the texts
// of their messages and their conversations' titles, and what the companies they own keep of their
// callers' texts (their own texts, their projects', departments', invitations' and members'
// texts, the reports of their projects' engines and their provisioning logs), whoever wrote them.
// It is weighed against one bound, `chat.max_user_bytes`, each time something is added, under a
// lock of the user's that the write holds until it is committed, so that writes at the same moment
// cannot pass the bound together. Thread-safe.
class UserStorage {
 public:
  // What a write adds, less what it replaces, as read under the lock in the write's transaction.
  using Adding = std::function<Result<int64_t>(const db::Database& tx)>;
  using Write = std::function<Result<void>(const db::Database& tx)>;

  UserStorage(db::Database db, int64_t max_bytes) : db_(std::move(db)), max_bytes_(max_bytes) {}

  // Runs `write` in one transaction when `adding` more bytes leave the user within the bound;
  // otherwise refuses with 1001, naming the bound, and nothing is written.
  Result<void> Keep(const Context& ctx, uint64_t user_id, int64_t adding, const Write& write) const;
  // The same, for a write that replaces what rows hold: a write that adds nothing is never refused.
  Result<void> Keep(const Context& ctx, uint64_t user_id, const Adding& adding,
                    const Write& write) const;

  // The same refusal, without holding the lock, for a caller that must answer before it writes;
  // `Keep` still weighs the write itself.
  Result<void> CheckRoom(const Context& ctx, uint64_t user_id, int64_t adding) const;

  Result<int64_t> Kept(const Context& ctx, uint64_t user_id) const {
    return KeptBy(db_, ctx, user_id);
  }

  // The owner of the company of a project, whose bound holds what the project's engine reports;
  // a deleted project or company still has one.
  Result<uint64_t> ProjectOwner(const Context& ctx, uint64_t project_id) const;

 private:
  static Result<int64_t> KeptBy(const db::Database& db, const Context& ctx, uint64_t user_id);
  Result<void> Weigh(const db::Database& db, const Context& ctx, uint64_t user_id,
                     int64_t adding) const;

  db::Database db_;
  const int64_t max_bytes_;
};

}  // namespace loom::platform::service
