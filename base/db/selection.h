// The untyped core of Query, compiled once. Query documents its operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/assignment.h"
#include "base/db/rows.h"
#include "base/db/schema.h"

namespace loom::db {

class Session;

class Selection {
 public:
  enum class Clause { kSelect, kJoin, kWhere, kGroup, kHaving, kOrder };

  Selection(std::shared_ptr<Session> session, const Context& ctx, const Schema& schema);

  Selection With(Clause clause, Sql sql) const;
  Selection WhereID(uint64_t id) const;
  Selection WhereIn(std::string_view column, Value keys) const;
  Selection Unscoped() const;
  Selection Limit(int64_t limit) const;
  Selection Offset(int64_t offset) const;
  Selection Page(int64_t page, int64_t per_page) const;
  Selection ForUpdate() const;

  Sql ToSql() const;
  Result<Rows> Fetch() const;
  Result<Rows> FetchWithin(const ReadLimit& limit) const;
  Result<Rows> FetchFirst(bool required) const;
  Result<Rows> FetchColumn(std::string_view column) const;
  Result<Rows> FetchAggregate(std::string_view expression) const;
  // Rows of `column` and the bytes that the row's stored columns hold, for the matches whose
  // `column` is among `keys`.
  Result<Rows> FetchStoredSizes(std::string_view column, Value keys) const;
  Result<int64_t> Count() const;
  Result<bool> Exists() const;

  Result<void> Create(void* record) const;
  Result<int64_t> Update(Assignments changes) const;
  Result<int64_t> UpdateFrom(const void* record,
                             const std::vector<std::string_view>& columns) const;
  // The same, and the record's text in those columns is left as the database stores it.
  Result<int64_t> UpdateFrom(void* record, const std::vector<std::string_view>& columns) const;
  Result<int64_t> UpdateUnstamped(Assignments changes) const;
  Result<int64_t> Delete() const;

 private:
  struct State;

  explicit Selection(State state);

  std::shared_ptr<const State> state_;
};

}  // namespace loom::db
