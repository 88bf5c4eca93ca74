#pragma once

#include <cstdint>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/database.h"

namespace loom::skerrit::store {

// What the repositories of the local file share. They are thread-safe, and take no context: their
// statements are short, and what happens during a shutdown must still be recorded.
template <db::Record R>
class Repository {
 public:
  explicit Repository(db::Database db) : db_(std::move(db)) {}

 protected:
  const db::Database& db() const { return db_; }
  db::Query<R> All() const { return db_.From<R>(Context::Background()); }

  // "record not found" when no row is touched.
  static Result<void> UpdateExisting(const db::Query<R>& rows, const db::Assignments& changes) {
    if (TRY(rows.Update(changes)) == 0) return db::RecordNotFound();
    return {};
  }

  // An empty `error` leaves the row its previous one.
  static db::Assignments WithError(db::Assignments changes, std::string_view error) {
    if (!error.empty()) changes.push_back({"error_msg", error});
    return changes;
  }

 private:
  db::Database db_;
};

}  // namespace loom::skerrit::store
