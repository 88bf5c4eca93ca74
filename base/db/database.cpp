/*
 * Carries out the calls of a Database handle on its Session, which is the pool or one open
 * transaction. New rows go through Insert, with an ON CONFLICT clause where a clash is expected;
 * Save tries an update first and falls back on Upsert; plain SQL goes through Fetch to the
 * session. TRY returns a failure at once, so the steps after a failed one do not run.
 */
#include "base/db/database.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/db/insert.h"
#include "base/db/schema_sync.h"
#include "base/db/session.h"
#include "base/db/statement.h"
#include "base/db/stored_form.h"

namespace loom::db {
namespace {

// The most that PostgreSQL takes in one statement.
constexpr size_t kMaxParameters = 65535;

// No changes means "do nothing".
Sql OnConflict(const Schema& schema, const Database::ColumnNames& key, const Assignments& changes) {
  Sql sql = Expr("ON CONFLICT");
  for (const std::string_view& column : key) {
    // The first name is found by its address, which works only because `column` is a reference
    // into `key`.
    Append(sql, (&column == &key.front() ? " (" : ", ") + QuoteName(column));
  }
  if (!key.empty()) Append(sql, ")");
  if (changes.empty()) Append(sql, " DO NOTHING");
  AppendAll(sql, " DO UPDATE SET ", SetClauses(schema, changes), ", ");
  return sql;
}

}  // namespace

Database::Database(std::shared_ptr<Session> session) : session_(std::move(session)) {}

Result<void> Database::CreateAll(const Context& ctx, const Schema& schema,
                                 const std::vector<void*>& records) const {
  const size_t batch =
      std::min(session_->dialect().max_rows_per_insert, kMaxParameters / schema.columns().size());
  const auto insert_all = [&](const std::shared_ptr<Session>& session) -> Result<void> {
    for (std::span rest(records); !rest.empty();) {
      const size_t count = std::min(batch, rest.size());
      TRY(Insert(ctx, *session, schema, rest.first(count)));
      rest = rest.subspan(count);
    }
    return {};
  };
  // One statement stores all of its rows or none. Several need a transaction, or a failed batch
  // would leave the earlier ones stored.
  return records.size() <= batch ? insert_all(session_) : session_->Transact(ctx, insert_all);
}

Result<void> Database::CreateSpent(const Context& ctx, const Schema& schema, void* record) const {
  TRY(Insert(ctx, *session_, schema, {&record, 1}, {}, /*spent=*/true));
  return {};
}

Result<bool> Database::CreateIfAbsent(const Context& ctx, const Schema& schema, void* record,
                                      const ColumnNames& key) const {
  // The insert counts 1 row when it went in and 0 when the conflict stopped it.
  return TRY(Insert(ctx, *session_, schema, {&record, 1}, OnConflict(schema, key, {}))) == 1;
}

Result<void> Database::Upsert(const Context& ctx, const Schema& schema, void* record,
                              const ColumnNames& key, const Assignments& changes) const {
  // Comes first, so that a change too large for its column ends the call before anything is
  // written.
  TRY(CheckFits(session_->dialect(), schema, changes));
  TRY(Insert(ctx, *session_, schema, {&record, 1}, OnConflict(schema, key, changes)));
  return {};
}

Result<void> Database::Save(const Context& ctx, const Schema& schema, void* record) const {
  const ColumnInfo& key = schema.primary_key();
  const Value id = key.field.Get(record);
  // A zero id means that the record was never stored.
  if (id.IsZero()) return CreateAll(ctx, schema, {record});

  // Changes the record itself, so it has to come before the update reads the members.
  TRY(PrepareForSave(schema, Now(), record));
  ColumnNames columns;
  for (const ColumnInfo* column : schema.columns()) {
    if (column != &key) columns.push_back(column->name);
  }
  const Selection live_row =
      Selection(session_, ctx, schema)
          .With(Selection::Clause::kWhere, Expr(QuoteName(key.name) + " = ?", id));
  // A soft-deleted row does not count as live and is not touched here, so it goes on to the
  // upsert, as does an id that has no row.
  if (TRY(live_row.UpdateFrom(record, columns)) > 0) return {};

  Assignments overwrite;
  // Overwrites each column but the key with the record's value. That includes the deletion stamp,
  // so a record without one brings the row back to life.
  for (const std::string_view column : columns) overwrite.push_back(Excluded(column));
  return Upsert(ctx, schema, record, {key.name}, overwrite);
}

Result<int64_t> Database::Exec(const Context& ctx, const Sql& sql) const {
  return TRY(Fetch(ctx, sql)).affected();
}

Result<Rows> Database::Fetch(const Context& ctx, const Sql& sql) const {
  return session_->Run(ctx, sql);
}

Result<Rows> Database::Fetch(const Context& ctx, const Sql& sql, const ReadLimit& limit) const {
  return session_->Run(ctx, sql, limit);
}

Result<void> Database::RunInTransaction(const Context& ctx,
                                        const std::function<Result<void>(Database&)>& body) const {
  return session_->Transact(ctx, [&](const std::shared_ptr<Session>& transaction) {
    Database tx(transaction);
    return body(tx);
  });
}

Result<void> Database::AdvisoryLock(const Context& ctx, std::string_view name) const {
  if (!session_->in_transaction()) return Errorf("an advisory lock needs a transaction");
  TRY(Exec(ctx, session_->dialect().advisory_lock, name));
  return {};
}

Result<void> Database::SyncSchema(const Context& ctx,
                                  const std::vector<const Schema*>& tables) const {
  // Without `db::` the name would find this member function instead.
  return db::SyncSchema(ctx, *this, session_->driver(), tables);
}

Result<void> Database::HealthCheck(const Context& ctx) const {
  TRY(Exec(ctx, "SELECT 1"));
  return {};
}

Time Database::Now() const { return session_->Now(); }

void Database::Close() const { session_->Close(); }

}  // namespace loom::db
