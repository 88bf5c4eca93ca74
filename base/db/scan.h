// Turns Rows into values of a type T, which is one of:
//   - a Scalar, read from the only column;
//   - a Record, whose members are read from the columns of their names, others being ignored;
//   - a struct described with JSON_FIELDS, likewise; here a column that no member takes is an
//     error, so that a misspelt alias cannot pass for zero.
// Members without a column keep their initial value.
#pragma once

#include <vector>

#include "base/core/result.h"
#include "base/db/rows.h"
#include "base/db/table.h"
#include "base/json/schema.h"

namespace loom::db {
namespace internal {

// A vector of any type, as a function that appends an element and gives its address.
struct Appender {
  void* vector;
  void* (*append)(void* vector);

  template <typename T>
  static Appender To(std::vector<T>& items) {
    return {&items, [](void* vector) -> void* {
              return &static_cast<std::vector<T>*>(vector)->emplace_back();
            }};
  }
};

Result<void> ScanRecords(const Rows& rows, const Schema& schema, Appender out);
Result<void> ScanStructs(const Rows& rows, const json::Schema& schema, Appender out);
Result<void> RequireOneColumn(const Rows& rows);

}  // namespace internal

// "record not found", of the kind ErrorKind::kNotFound.
Error RecordNotFound();

template <typename T>
Result<std::vector<T>> ScanAll(const Result<Rows>& rows) {
  if (!rows) return rows.error();
  std::vector<T> items;
  items.reserve(rows->size());
  if constexpr (Scalar<T>) {
    TRY(internal::RequireOneColumn(*rows));
    for (size_t row = 0; row < rows->size(); ++row) {
      T item{};
      TRY(ReadCell(rows->At(row, 0), item));
      items.push_back(std::move(item));
    }
  } else if constexpr (Record<T>) {
    TRY(internal::ScanRecords(*rows, T::Table(), internal::Appender::To(items)));
  } else {
    TRY(internal::ScanStructs(*rows, json::SchemaOf<T>(), internal::Appender::To(items)));
  }
  return items;
}

// The first row, or RecordNotFound.
template <typename T>
Result<T> ScanFirst(const Result<Rows>& rows) {
  Result<std::vector<T>> items = ScanAll<T>(rows);
  if (!items) return items.error();
  if (items->empty()) return RecordNotFound();
  return T(std::move(items->front()));
}

}  // namespace loom::db
