/*
 * Builds statements for one table step by step and runs them through a session. Each builder
 * method copies the shared State, changes the copy and wraps it in a new Selection, so a selection
 * in hand stays as it was and can be the base of several queries. Reads render the state with
 * State::Select; updates and deletes end in State::Write, which insists on a condition. UpdateFrom
 * on a mutable record lends long texts to the statement, so every path after the lending has to
 * give them back.
 */
#include "base/db/selection.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/db/insert.h"
#include "base/db/session.h"
#include "base/db/statement.h"
#include "base/db/stored_form.h"

namespace loom::db {

struct Selection::State {
  std::shared_ptr<Session> session;
  Context ctx;
  const Schema* schema;

  // One list per clause, indexed by the enumerator's value; kOrder has to stay the highest, or
  // operator[] would reach past the end.
  std::array<std::vector<Sql>, std::to_underlying(Clause::kOrder) + 1> clauses = {};
  // Negative means no limit, while 0 is a real limit that gives no rows.
  int64_t limit = -1;
  int64_t offset = 0;
  bool unscoped = false;
  bool for_update = false;

  std::vector<Sql>& operator[](Clause clause) { return clauses[std::to_underlying(clause)]; }
  const std::vector<Sql>& operator[](Clause clause) const {
    return clauses[std::to_underlying(clause)];
  }

  std::string table() const { return QuoteName(schema->name()); }
  std::string Qualified(const ColumnInfo& column) const {
    return table() + "." + QuoteName(column.name);
  }
  // Null when unscoped, which both drops the IS NULL condition and makes Delete remove rows for
  // good.
  const ColumnInfo* soft_delete() const { return unscoped ? nullptr : schema->soft_delete(); }

  // The same rows, without what has no bearing on an aggregate.
  State Unordered() const {
    State state = *this;
    state[Clause::kOrder].clear();
    state.limit = -1;
    state.offset = 0;
    state.for_update = false;
    return state;
  }

  Sql Select() const {
    Sql sql = Expr("SELECT ");
    AppendAll(sql, "", (*this)[Clause::kSelect], ", ");
    if ((*this)[Clause::kSelect].empty()) AppendRecordColumns(sql);
    Append(sql, " FROM " + table());
    AppendAll(sql, " ", (*this)[Clause::kJoin], " ");
    AppendWhere(sql);
    AppendAll(sql, " GROUP BY ", (*this)[Clause::kGroup], ", ");
    AppendConditions(sql, " HAVING (", (*this)[Clause::kHaving]);
    AppendAll(sql, " ORDER BY ", (*this)[Clause::kOrder], ", ");
    if (limit >= 0 || offset > 0) {
      Append(sql, " LIMIT ");
      // An offset without a limit still gets a LIMIT, in the dialect's own words for none.
      Append(sql, limit >= 0 ? std::to_string(limit) : session->dialect().no_limit);
    }
    if (offset > 0) Append(sql, " OFFSET " + std::to_string(offset));
    if (for_update) Append(sql, session->dialect().for_update);
    return sql;
  }

  // Runs an UPDATE or DELETE that still lacks its conditions. `sql` is left holding its values,
  // for a caller to take back what it lent them.
  Result<int64_t> Write(Sql& sql) const {
    // Looks at the caller's conditions only. The soft-delete condition is added later and does not
    // count, so it cannot let an update of the whole table through.
    if ((*this)[Clause::kWhere].empty()) return Errorf("WHERE conditions required");
    if (!(*this)[Clause::kJoin].empty() || limit >= 0 || offset > 0) {
      return Errorf("an update or delete takes no join, limit or offset");
    }
    AppendWhere(sql);
    return TRY(session->Run(ctx, sql)).affected();
  }

  // Writes `changes` by `sql`, which is left holding their values, or leaves them in `changes`
  // where it refuses them before any statement.
  Result<int64_t> Update(Assignments& changes, Sql& sql) const {
    if (changes.empty()) return 0;
    // Comes before sql is assigned: on a refusal sql.values is still empty, which tells UpdateFrom
    // that the values never left changes.
    TRY(CheckFits(session->dialect(), *schema, changes));
    sql = Expr("UPDATE " + table());
    // The first values of the statement are the clauses, in order, each holding its change's
    // value.
    AppendAll(sql, " SET ", SetClauses(*schema, std::move(changes)), ", ");
    return Write(sql);
  }

 private:
  // Each condition gets its own parentheses, so that an OR inside one cannot swallow the next: a =
  // 1 and b = 2 OR c = 3 become (a = 1) AND (b = 2 OR c = 3).
  static void AppendConditions(Sql& sql, std::string_view lead, const std::vector<Sql>& all) {
    AppendAll(sql, lead, all, ") AND (");
    if (!all.empty()) Append(sql, ")");
  }

  // Not "*": a table may have large columns that its record does not declare.
  void AppendRecordColumns(Sql& sql) const {
    for (const ColumnInfo* column : schema->columns()) {
      if (column != schema->columns().front()) Append(sql, ", ");
      Append(sql, Qualified(*column));
    }
  }

  void AppendWhere(Sql& sql) const {
    const std::vector<Sql>& conditions = (*this)[Clause::kWhere];
    AppendConditions(sql, " WHERE (", conditions);
    if (soft_delete() == nullptr) return;
    Append(sql,
           (conditions.empty() ? " WHERE " : " AND ") + Qualified(*soft_delete()) + " IS NULL");
  }
};

Selection::Selection(std::shared_ptr<Session> session, const Context& ctx, const Schema& schema)
    : Selection(State{std::move(session), ctx, &schema}) {}

Selection::Selection(State state) : state_(std::make_shared<State>(std::move(state))) {}

Selection Selection::With(Clause clause, Sql sql) const {
  State state = *state_;
  state[clause].push_back(std::move(sql));
  return Selection(std::move(state));
}

Selection Selection::WhereID(uint64_t id) const {
  return With(Clause::kWhere, Expr(state_->Qualified(state_->schema->primary_key()) + " = ?", id));
}

Selection Selection::WhereIn(std::string_view column, Value keys) const {
  const ColumnInfo* declared = state_->schema->Find(column);
  // A declared column is qualified with its table, to stay unambiguous beside a join. Any other
  // text goes into the SQL as it stands, so it may name a joined table's column.
  const std::string name = declared ? state_->Qualified(*declared) : std::string(column);
  return With(Clause::kWhere, Expr(name + " IN ?", std::move(keys)));
}

Selection Selection::Unscoped() const {
  State state = *state_;
  state.unscoped = true;
  return Selection(std::move(state));
}

Selection Selection::Limit(int64_t limit) const {
  State state = *state_;
  state.limit = limit;
  return Selection(std::move(state));
}

Selection Selection::Offset(int64_t offset) const {
  State state = *state_;
  state.offset = offset;
  return Selection(std::move(state));
}

Selection Selection::Page(int64_t page, int64_t per_page) const {
  // Pages count from 1, and lower ones are read as the first. The early return also keeps a
  // per_page of 0 out of the division below.
  if (page <= 1 || per_page <= 0) return Limit(per_page).Offset(0);
  const int64_t most_pages = std::numeric_limits<int64_t>::max() / per_page;
  // Page 3 of 20 skips 2 * 20 = 40 rows. Capping the pages skipped at most_pages keeps the product
  // within int64_t for a huge page number.
  return Limit(per_page).Offset(std::min(page - 1, most_pages) * per_page);
}

Selection Selection::ForUpdate() const {
  State state = *state_;
  state.for_update = true;
  return Selection(std::move(state));
}

Sql Selection::ToSql() const { return state_->Select(); }

Result<Rows> Selection::Fetch() const { return state_->session->Run(state_->ctx, ToSql()); }

Result<Rows> Selection::FetchWithin(const ReadLimit& limit) const {
  return state_->session->Run(state_->ctx, ToSql(), limit);
}

Result<Rows> Selection::FetchFirst(bool required) const {
  const Sql by_id = Expr(state_->Qualified(state_->schema->primary_key()));
  // The key is added after the caller's own order, so it only breaks ties; without an order, the
  // row with the lowest key comes first. Limit(1) replaces any earlier limit.
  return state_->session->Run(state_->ctx, With(Clause::kOrder, by_id).Limit(1).ToSql(), required);
}

Result<Rows> Selection::FetchColumn(std::string_view column) const {
  State state = *state_;
  const ColumnInfo* declared = state.schema->Find(column);
  // Replaces the select list rather than adding to it. An undeclared name is taken as an
  // expression, which is what FetchAggregate and Exists rely on.
  state[Clause::kSelect] = {Expr(declared ? state.Qualified(*declared) : column)};
  return Selection(std::move(state)).Fetch();
}

Result<Rows> Selection::FetchAggregate(std::string_view expression) const {
  return Selection(state_->Unordered()).FetchColumn(expression);
}

Result<Rows> Selection::FetchStoredSizes(std::string_view column, Value keys) const {
  // Unordered also drops the limit and offset, so the rows for all the keys are measured. Each row
  // of the answer holds the key and its stored_size.
  State state = *Selection(state_->Unordered()).WhereIn(column, std::move(keys)).state_;
  const ColumnInfo* declared = state.schema->Find(column);
  std::string selected = declared ? state.Qualified(*declared) : std::string(column);
  // What is not text is counted as a cell of a few bytes, as a bounded read counts it.
  const Dialect& dialect = state.session->dialect();
  // The fixed part of the sum: with five stored columns it is 16 * 5 = 80, to which each text
  // column adds its length.
  selected += ", (" + std::to_string(ReadLimit::kCellBytes * state.schema->columns().size());
  for (const ColumnInfo* stored : state.schema->columns()) {
    if (stored->field.type->storage != Storage::kText) continue;
    const std::string_view length =
        stored->jsonb ? dialect.stored_json_length : dialect.stored_text_length;
    // The pattern comes from the dialect at run time, so fmt cannot check it while compiling.
    selected += " + " + fmt::format(fmt::runtime(length), state.Qualified(*stored));
  }
  state[Clause::kSelect] = {Expr(selected + ") AS stored_size")};
  return state.session->Run(state.ctx, state.Select());
}

Result<int64_t> Selection::Count() const {
  State state = state_->Unordered();
  // The caller's own select list is kept, because a DISTINCT in it changes the count; without one,
  // a constant spares reading the record's columns.
  if (state[Clause::kSelect].empty()) state[Clause::kSelect] = {Expr("1")};
  return ScanFirst<int64_t>(
      state.session->Run(state.ctx, Expr("SELECT COUNT(*) FROM (?) AS matches", state.Select())));
}

Result<bool> Selection::Exists() const {
  // Limit comes after Unordered, which would clear it. A single match gives one cell, enough for
  // the answer not to be empty.
  return !TRY(Selection(state_->Unordered()).Limit(1).FetchColumn("1")).empty();
}

Result<void> Selection::Create(void* record) const {
  const auto insert = [&](const std::shared_ptr<Session>& session) -> Result<void> {
    // Uses the session it is handed, not the one in state_, because Transact supplies the session
    // to work on.
    TRY(Insert(state_->ctx, *session, *state_->schema, {&record, 1}));
    return {};
  };
  // The caller goes on after a refused insert, so that must not spoil a transaction.
  const std::shared_ptr<Session>& session = state_->session;
  return session->in_transaction() ? session->Transact(state_->ctx, insert) : insert(session);
}

namespace {

// `changes` with the time of the update, where the table keeps one and the caller gave none.
void Stamped(const Schema& schema, Time now, Assignments& changes) {
  if (schema.Find(kUpdatedAt) &&
      std::ranges::find(changes, kUpdatedAt, &Assignment::column) == changes.end()) {
    // Added at the end, so that the positions UpdateFrom has noted in lent still hold.
    changes.push_back({kUpdatedAt, now});
  }
}

}  // namespace

Result<int64_t> Selection::Update(Assignments changes) const {
  Stamped(*state_->schema, state_->session->Now(), changes);
  return UpdateUnstamped(std::move(changes));
}

Result<int64_t> Selection::UpdateFrom(const void* record,
                                      const std::vector<std::string_view>& columns) const {
  Assignments changes;
  for (const std::string_view name : columns) {
    const ColumnInfo* column = state_->schema->Find(name);
    // An unknown name is refused before any statement runs, so no part of the update is written.
    if (column == nullptr) return Errorf("{} has no column {}", state_->schema->name(), name);
    changes.push_back({column->name, column->field.Get(record)});
  }
  return Update(std::move(changes));
}

Result<int64_t> Selection::UpdateFrom(void* record,
                                      const std::vector<std::string_view>& columns) const {
  // All names are resolved before anything is lent: returning for an unknown name after that would
  // leave the record without its texts.
  std::vector<const ColumnInfo*> named;
  for (const std::string_view name : columns) {
    const ColumnInfo* column = state_->schema->Find(name);
    if (column == nullptr) return Errorf("{} has no column {}", state_->schema->name(), name);
    HoldAsStored(state_->session->dialect(), *column, record);
    named.push_back(column);
  }
  // A long text is lent to the statement, as an insert lends it, and given back once it has run.
  Assignments changes;
  std::vector<size_t> lent;
  for (const ColumnInfo* column : named) {
    bool is_lent = false;
    changes.push_back({column->name, LendValue(*column, record, is_lent)});
    if (is_lent) lent.push_back(changes.size() - 1);
  }
  Stamped(*state_->schema, state_->session->Now(), changes);
  Sql sql;
  // The result is kept rather than passed to TRY, since a failed update must give the texts back
  // too.
  const Result<int64_t> updated = state_->Update(changes, sql);
  for (const size_t change : lent) {
    // The value is still among the changes where none of them reached the statement; there, each
    // clause is a value of its own that holds the change's value.
    Value& value = sql.values.empty()
                       ? changes[change].value
                       : const_cast<Sql&>(std::get<Sql>(sql.values[change].variant())).values[0];
    GiveBack(*named[change], value, record);
  }
  return updated;
}

Result<int64_t> Selection::UpdateUnstamped(Assignments changes) const {
  Sql sql;
  return state_->Update(changes, sql);
}

Result<int64_t> Selection::Delete() const {
  if (const ColumnInfo* deleted_at = state_->soft_delete()) {
    // A soft delete only writes the time, and leaves the update time alone by skipping Stamped.
    // The IS NULL condition from AppendWhere passes over rows already deleted, so they keep their
    // first time and are not counted.
    return UpdateUnstamped({{deleted_at->name, state_->session->Now()}});
  }
  Sql sql = Expr("DELETE FROM " + state_->table());
  // Subject to the same checks as an update, so a DELETE without the caller's conditions is
  // refused.
  return state_->Write(sql);
}

}  // namespace loom::db
