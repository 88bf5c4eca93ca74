// The handle through which everything reads and writes a database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/core/time.h"
#include "base/db/assignment.h"
#include "base/db/query.h"
#include "base/db/rows.h"
#include "base/db/scan.h"
#include "base/db/table.h"

namespace loom::db {

class Session;

// Stands for either a pool of connections or one open transaction. Copies are cheap and share it.
// Thread-safe. Opened by base/db/postgres or base/db/sqlite.
//
// Every call stops its statement and returns when its context ends. Failures carry the database's
// own text; a duplicate key is of the kind ErrorKind::kUniqueViolation. Nothing is retried.
class Database {
 public:
  using ColumnNames = std::vector<std::string_view>;

  explicit Database(std::shared_ptr<Session> session);

  template <Record R>
  Query<R> From(const Context& ctx) const {
    return Query<R>(Selection(session_, ctx, R::Table()));
  }

  // Inserts run the record's hooks, put defaults in place of zero values, stamp created_at and
  // updated_at where they are zero, and write all that and the new id back into the record. Text
  // that the database repairs on storing it (PostgreSQL drops NUL and replaces broken bytes) is
  // left in the record as stored, so that what is answered from it is what the row holds; so do
  // Save and the updates that take a record.
  template <Record R>
  Result<void> Create(const Context& ctx, R& record) const {
    return CreateAll(ctx, R::Table(), {&record});
  }
  // For a record that is not needed afterwards: Create(ctx, Log{.text = text}). Its texts are moved
  // into the statement, so that a long one is not held twice over while it is written.
  template <Record R>
  Result<void> Create(const Context& ctx, R&& record) const {
    return CreateSpent(ctx, R::Table(), &record);
  }
  // All or none, in as few statements as possible.
  template <Record R>
  Result<void> CreateAll(const Context& ctx, std::vector<R>& records) const {
    std::vector<void*> addresses;
    for (R& record : records) addresses.push_back(&record);
    return CreateAll(ctx, R::Table(), addresses);
  }
  // Does nothing and gives false when the row would break the unique index over `key` or, without
  // a key, any unique index (a partial one too).
  template <Record R>
  Result<bool> CreateIfAbsent(const Context& ctx, R& record, const ColumnNames& key = {}) const {
    return CreateIfAbsent(ctx, R::Table(), &record, key);
  }
  // Inserts, or makes exactly `changes` to the row (soft-deleted or not) that has the same `key`.
  // Either way `record` gets the row's id.
  //   Upsert(ctx, flag, {"project_id", "key"}, {db::Excluded("on"), db::Excluded("updated_at")})
  template <Record R>
  Result<void> Upsert(const Context& ctx, R& record, const ColumnNames& key,
                      const Assignments& changes) const {
    return Upsert(ctx, R::Table(), &record, key, changes);
  }
  // Writes every column of the live row with the record's id, zero values included. Without such a
  // row the record is inserted, over a soft-deleted row of that id if there is one.
  template <Record R>
  Result<void> Save(const Context& ctx, R& record) const {
    return Save(ctx, R::Table(), &record);
  }

  // Plain SQL, one statement at a time, with no regard for soft deletion or timestamps.

  // Gives the number of rows touched.
  template <typename... Args>
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args&... values) const {
    return Exec(ctx, Expr(sql, values...));
  }
  // The rows as any type of scan.h; ScanOne gives the first or RecordNotFound.
  template <typename T, typename... Args>
  Result<std::vector<T>> Scan(const Context& ctx, std::string_view sql,
                              const Args&... values) const {
    return ScanAll<T>(Fetch(ctx, Expr(sql, values...)));
  }
  template <typename T, typename... Args>
  Result<T> ScanOne(const Context& ctx, std::string_view sql, const Args&... values) const {
    return ScanFirst<T>(Fetch(ctx, Expr(sql, values...)));
  }
  Result<int64_t> Exec(const Context& ctx, const Sql& sql) const;
  // For columns that are not known in advance.
  Result<Rows> Fetch(const Context& ctx, const Sql& sql) const;
  // Keeps no more of the answer than `limit` allows; cells beyond its bytes fail the whole read
  // with kErrAnswerTooLarge. On PostgreSQL a statement stopped at the limit costs its connection,
  // which ends a transaction that it is part of.
  Result<Rows> Fetch(const Context& ctx, const Sql& sql, const ReadLimit& limit) const;

  // Runs `body` and commits if it succeeds; a failure rolls back. Gives what `body` gives. Inside a
  // transaction this nests by savepoint. Only what goes through `tx` is part of the transaction.
  //   TRY(db.Transaction(ctx, [&](const db::Database& tx) -> Result<void> { ... }));
  template <typename Body>
  std::invoke_result_t<Body&, Database&> Transaction(const Context& ctx, Body body) const {
    std::optional<std::invoke_result_t<Body&, Database&>> outcome;
    TRY(RunInTransaction(ctx, [&](Database& tx) -> Result<void> {
      if (!outcome.emplace(body(tx))) return outcome->error();
      return {};
    }));
    return std::move(*outcome);
  }

  // Waits for the database-wide lock called `name` and holds it until this transaction ends.
  Result<void> AdvisoryLock(const Context& ctx, std::string_view name) const;

  // Creates missing tables, columns and indexes, in the order given, and on PostgreSQL alters
  // columns whose type, default or nullability differs. Drops nothing.
  Result<void> SyncSchema(const Context& ctx, const std::vector<const Schema*>& tables) const;

  // Succeeds when the database answers.
  Result<void> HealthCheck(const Context& ctx) const;

  // The time that stamps records: the pool's clock, cut to the microseconds that are stored.
  Time Now() const;

  // Closes the pool for every copy of the handle; statements in flight finish, later ones fail.
  // The last copy's destructor does the same.
  void Close() const;

 private:
  Result<void> CreateAll(const Context& ctx, const Schema& schema,
                         const std::vector<void*>& records) const;
  Result<void> CreateSpent(const Context& ctx, const Schema& schema, void* record) const;
  Result<bool> CreateIfAbsent(const Context& ctx, const Schema& schema, void* record,
                              const ColumnNames& key) const;
  Result<void> Upsert(const Context& ctx, const Schema& schema, void* record,
                      const ColumnNames& key, const Assignments& changes) const;
  Result<void> Save(const Context& ctx, const Schema& schema, void* record) const;
  Result<void> RunInTransaction(const Context& ctx,
                                const std::function<Result<void>(Database&)>& body) const;

  std::shared_ptr<Session> session_;
};

}  // namespace loom::db
