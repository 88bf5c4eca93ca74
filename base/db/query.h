// Reads, updates and deletes the rows of one record type.
//
//   auto query = db.From<Task>(ctx).Where("project_id = ?", id).WhereIfSet("status = ?", status);
//   auto page = TRY(query.Order("created_at DESC").FindPage(page_number, per_page));
//
// Every text argument is SQL and must be the program's own; outside input goes in as a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/paging.h"
#include "base/core/result.h"
#include "base/db/assignment.h"
#include "base/db/scan.h"
#include "base/db/selection.h"
#include "base/db/table.h"

namespace loom::db {

template <typename R>
struct Paged {
  std::vector<R> list;
  int64_t total = 0;  // Of all pages.
};

// An immutable value: each clause gives a new query, so one query can be the base of several.
// Soft-deleted rows are out of its reach unless it is Unscoped.
template <Record R>
class [[nodiscard]] Query {
 public:
  explicit Query(Selection selection) : selection_(std::move(selection)) {}

  // Conditions are joined by AND, each in parentheses. Lists: Where("status IN ?", statuses).
  template <typename... Args>
  Query Where(std::string_view condition, const Args&... values) const {
    return With(Clause::kWhere, Expr(condition, values...));
  }
  template <typename... Args>
  Query WhereIf(bool wanted, std::string_view condition, const Args&... values) const {
    return wanted ? Where(condition, values...) : *this;
  }
  // An optional filter: left out for empty text, 0, the zero time or an empty list.
  Query WhereIfSet(std::string_view condition, const Value& value) const {
    return WhereIf(!value.IsZero(), condition, value);
  }
  // Left out only for nullopt.
  template <typename T>
  Query WhereIfSet(std::string_view condition, const std::optional<T>& value) const {
    return WhereIf(value.has_value(), condition, value);
  }
  Query WhereID(uint64_t id) const { return Query(selection_.WhereID(id)); }
  // The matches whose `column` is one of `keys`.
  template <Scalar K>
  Query WhereIn(std::string_view column, const std::vector<K>& keys) const {
    return Query(selection_.WhereIn(column, Value(keys)));
  }

  // Includes soft-deleted rows, and makes Delete remove rows for good.
  Query Unscoped() const { return Query(selection_.Unscoped()); }

  // Join("LEFT JOIN users ON users.id = members.user_id"). The other table's soft deletion is the
  // caller's business.
  template <typename... Args>
  Query Join(std::string_view join, const Args&... values) const {
    return With(Clause::kJoin, Expr(join, values...));
  }
  // In place of the record's columns: Select("status, COUNT(*) AS count").
  template <typename... Args>
  Query Select(std::string_view columns, const Args&... values) const {
    return With(Clause::kSelect, Expr(columns, values...));
  }
  Query Group(std::string_view columns) const { return With(Clause::kGroup, Expr(columns)); }
  template <typename... Args>
  Query Having(std::string_view condition, const Args&... values) const {
    return With(Clause::kHaving, Expr(condition, values...));
  }
  template <typename... Args>
  Query Order(std::string_view order, const Args&... values) const {
    return With(Clause::kOrder, Expr(order, values...));
  }
  // A negative limit is none.
  Query Limit(int64_t limit) const { return Query(selection_.Limit(limit)); }
  Query Offset(int64_t offset) const { return Query(selection_.Offset(offset)); }
  // Pages count from 1.
  Query Page(int64_t page, int64_t per_page) const {
    return Query(selection_.Page(page, per_page));
  }
  // Locks the rows read until the transaction ends.
  Query ForUpdate() const { return Query(selection_.ForUpdate()); }

  // All matches; none is no error.
  Result<std::vector<R>> Find() const { return Scan<R>(); }
  // Find or Scan, or kErrAnswerTooLarge once the rows read pass `max_bytes` as ReadLimit counts
  // them.
  template <typename T = R>
  Result<std::vector<T>> ScanWithin(size_t max_bytes) const {
    return ScanAll<T>(selection_.FetchWithin({.max_bytes = max_bytes}));
  }
  Result<Paged<R>> FindPage(int64_t page, int64_t per_page) const {
    const int64_t total = TRY(Count());
    return Paged<R>{TRY(Page(page, per_page).Find()), total};
  }
  Result<Paged<R>> FindPage(const Paging& paging) const {
    return FindPage(paging.page, paging.per_page);
  }

  // The first match in the given order, then by id; RecordNotFound when there is none.
  Result<R> First() const { return ScanFirst<R>(selection_.FetchFirst(/*required=*/true)); }
  // The same with the caller's error for "none": FirstOr(AppError(kNotFound, "no such task")).
  Result<R> FirstOr(const Error& missing) const {
    std::optional<R> found = TRY(FirstOrNone());
    if (!found) return missing;
    return std::move(*found);
  }
  Result<std::optional<R>> FirstOrNone() const {
    std::vector<R> found = TRY(ScanAll<R>(selection_.FetchFirst(/*required=*/false)));
    return found.empty() ? std::optional<R>() : std::optional<R>(std::move(found.front()));
  }
  // Loads the first match into `record`; when there is none, inserts `record`, which must then
  // satisfy the conditions. Where a unique index guards the key, racing callers get the same row.
  Result<void> FirstOrCreate(R& record) const {
    std::optional<R> found = TRY(FirstOrNone());
    if (!found) {
      const Result<void> created = selection_.Create(&record);
      if (created || !created.error().Is(ErrorKind::kUniqueViolation)) return created;
      found = TRY(FirstOr(created.error()));
    }
    record = std::move(*found);
    return {};
  }

  // These two ignore order and paging. With Select or Group they count the resulting rows.
  Result<int64_t> Count() const { return selection_.Count(); }
  Result<bool> Exists() const { return selection_.Exists(); }

  // One column or expression of every match: Pluck<std::string>("DISTINCT agent_id").
  template <Scalar T>
  Result<std::vector<T>> Pluck(std::string_view column) const {
    return ScanAll<T>(selection_.FetchColumn(column));
  }
  // A page of one column of the matches, with how many match in all: a list sent an item at a time
  // reads its page's ids first.
  template <Scalar T>
  Result<Paged<T>> PluckPage(std::string_view column, int64_t page, int64_t per_page) const {
    const int64_t total = TRY(Count());
    return Paged<T>{TRY(Page(page, per_page).template Pluck<T>(column)), total};
  }
  // For each match whose `column` is one of `keys`, that key and the bytes that the row's stored
  // columns hold, as the database tells them without reading a long value: a compressed value
  // counts as its whole text. In no set order.
  template <Scalar K>
  Result<std::vector<std::pair<K, int64_t>>> StoredSizes(std::string_view column,
                                                         const std::vector<K>& keys) const {
    const Rows rows = TRY(selection_.FetchStoredSizes(column, Value(keys)));
    std::vector<std::pair<K, int64_t>> sizes(rows.size());
    for (size_t row = 0; row < rows.size(); ++row) {
      TRY(ReadCell(rows.At(row, 0), sizes[row].first));
      TRY(ReadCell(rows.At(row, 1), sizes[row].second));
    }
    return sizes;
  }
  // One aggregate over all matches; NULL gives zero: Aggregate<int64_t>("MAX(version)").
  template <Scalar T>
  Result<T> Aggregate(std::string_view expression) const {
    return ScanFirst<T>(selection_.FetchAggregate(expression));
  }
  template <Scalar T = double>
  Result<T> Sum(std::string_view expression) const {
    return Aggregate<T>("SUM(" + std::string(expression) + ")");
  }

  // The selected columns as any type of scan.h; ScanOne gives the first row or RecordNotFound.
  template <typename T>
  Result<std::vector<T>> Scan() const {
    return ScanAll<T>(selection_.Fetch());
  }
  template <typename T>
  Result<T> ScanOne() const {
    return ScanFirst<T>(selection_.Limit(1).Fetch());
  }

  // The SELECT, for use in another statement: Where("kb_id IN (?)", bases.Select("kb_id").ToSql()).
  Sql ToSql() const { return selection_.ToSql(); }

  // The writes give the number of rows touched; 0 is no error. They take conditions only, and
  // refuse to run with none: say Where("TRUE") for every row.

  // Also stamps updated_at, unless `changes` names it. No hook or default applies.
  Result<int64_t> Update(Assignments changes) const {
    return selection_.Update(std::move(changes));
  }
  // Takes the named columns' values from `record`. A record that the caller may change is left
  // holding the text of those columns as stored (see Database::Create).
  Result<int64_t> UpdateFrom(const R& record, const std::vector<std::string_view>& columns) const {
    return selection_.UpdateFrom(&record, columns);
  }
  Result<int64_t> UpdateFrom(R& record, const std::vector<std::string_view>& columns) const {
    return selection_.UpdateFrom(static_cast<void*>(&record), columns);
  }
  // Leaves updated_at alone.
  Result<int64_t> UpdateUnstamped(Assignments changes) const {
    return selection_.UpdateUnstamped(std::move(changes));
  }
  // Soft where the record has a SoftDelete column.
  Result<int64_t> Delete() const { return selection_.Delete(); }

 private:
  using Clause = Selection::Clause;

  Query With(Clause clause, Sql sql) const {
    return Query(selection_.With(clause, std::move(sql)));
  }

  Selection selection_;
};

}  // namespace loom::db
