#pragma once

#include <cstdint>
#include <utility>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::platform::repository {

// What the repositories have in common. They hold nothing but the handle, so they are thread-safe
// and cheap to make, also over a transaction. Soft-deleted rows are out of their reach, and a write
// that touches no row is no failure.
template <db::Record R>
class Repository {
 public:
  explicit Repository(db::Database db) : db_(std::move(db)) {}

 protected:
  db::Query<R> Rows(const Context& ctx) const { return db_.From<R>(ctx); }
  db::Query<R> Row(const Context& ctx, uint64_t id) const { return Rows(ctx).WhereID(id); }

  static Result<void> Written(const Result<int64_t>& rows) {
    TRY(rows);
    return {};
  }

  db::Database db_;
};

}  // namespace loom::platform::repository
