#include "base/db/insert.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/db/statement.h"
#include "base/db/stored_form.h"

namespace loom::db {
namespace {

// A present optional is never empty, whatever it holds. A text is looked at where it lies, not
// copied into a value: a long one would be held twice over.
bool IsEmpty(const ColumnInfo& column, const void* record) {
  const void* member = column.field.Locate(record);
  if (column.field.type == &internal::kFieldType<std::string>) {
    return static_cast<const std::string*>(member)->empty();
  }
  if (column.field.type == &internal::kFieldType<std::optional<std::string>>) {
    return !static_cast<const std::optional<std::string>*>(member)->has_value();
  }
  const Value value = column.field.Get(record);
  if (column.field.type->optional) return std::holds_alternative<std::monostate>(value.variant());
  return value.IsZero();
}

Result<void> FillIfEmpty(const ColumnInfo& column, std::string_view text, void* record) {
  if (text.empty() || !IsEmpty(column, record)) return {};
  return column.field.Set(record, text);
}

void Stamp(const ColumnInfo& column, Time now, void* record) {
  if (column.field.type->storage != Storage::kTime || column.field.type->optional) return;
  *static_cast<Time*>(column.field.locate(record)) = now;
}

Result<void> PrepareForCreate(const Schema& schema, Time now, void* record) {
  if (schema.hooks().before_save) schema.hooks().before_save(record);
  if (schema.hooks().before_create) schema.hooks().before_create(record);
  for (const ColumnInfo* column : schema.columns()) {
    TRY(FillIfEmpty(*column, column->fill_on_create, record));
    if (column->default_text) TRY(FillIfEmpty(*column, *column->default_text, record));
    const bool automatic = column->name == kCreatedAt || column->name == kUpdatedAt;
    if (automatic && IsEmpty(*column, record)) Stamp(*column, now, record);
  }
  return {};
}

// A record's long text, lent to its row's value at `index` of the statement's values.
struct Lent {
  void* record;
  size_t index;
  size_t column;
};

// The row's values in the order of the schema's columns. The long texts of a record that is kept
// are lent to the row and noted in `lent`; those of a spent record are moved for good.
Value::List RowOf(const Schema& schema, const Dialect& dialect, void* record, bool spent,
                  size_t index, std::vector<Lent>& lent) {
  Value::List row;
  for (const ColumnInfo* column : schema.columns()) {
    bool is_lent = false;
    if (column->primary_key && IsEmpty(*column, record)) {
      row.push_back(Expr(dialect.generated_key));
    } else if (spent) {
      row.push_back(ToStored(*column, TakeValue(*column, record)));
    } else {
      row.push_back(LendStored(*column, record, is_lent));
    }
    if (is_lent) lent.push_back({.record = record, .index = index, .column = row.size() - 1});
  }
  return row;
}

void GiveBackAll(const Schema& schema, Sql& sql, const std::vector<Lent>& lent) {
  for (const Lent& text : lent) {
    // The row's values are a list that the statement holds as one value.
    auto& row = const_cast<Value::List&>(std::get<Value::List>(sql.values[text.index].variant()));
    GiveBack(*schema.columns()[text.column], row[text.column], text.record);
  }
}

}  // namespace

Result<void> PrepareForSave(const Schema& schema, Time now, void* record) {
  if (schema.hooks().before_save) schema.hooks().before_save(record);
  for (const ColumnInfo* column : schema.columns()) {
    TRY(FillIfEmpty(*column, column->fill_on_save, record));
    if (column->name == kUpdatedAt) Stamp(*column, now, record);
  }
  return {};
}

Result<int64_t> Insert(const Context& ctx, const Session& session, const Schema& schema,
                       std::span<void* const> records, const Sql& on_conflict, bool spent) {
  Sql sql = Expr("INSERT INTO " + QuoteName(schema.name()));
  for (const ColumnInfo* column : schema.columns()) {
    Append(sql, (column == schema.columns().front() ? " (" : ", ") + QuoteName(column->name));
  }
  const Time now = session.Now();
  for (void* const& record : records) {
    TRY(PrepareForCreate(schema, now, record));
    for (const ColumnInfo* column : schema.columns()) {
      HoldAsStored(session.dialect(), *column, record);
    }
    TRY(CheckFits(session.dialect(), schema, record));
  }
  std::vector<Lent> lent;
  for (void* const& record : records) {
    Append(sql, &record == &records.front() ? ") VALUES " : ", ");
    const size_t index = sql.values.size();
    AppendValue(sql, RowOf(schema, session.dialect(), record, spent, index, lent));
  }
  Append(sql, " ");
  AppendValue(sql, on_conflict);
  Append(sql, " RETURNING " + QuoteName(schema.primary_key().name));

  const Result<Rows> ran = session.Run(ctx, sql);
  GiveBackAll(schema, sql, lent);
  const Rows ids = TRY(ran);
  if (ids.size() == records.size()) {
    for (size_t row = 0; row < ids.size(); ++row) {
      TRY(schema.primary_key().field.Set(records[row], ids.At(row, 0)));
    }
  }
  return static_cast<int64_t>(ids.size());
}

}  // namespace loom::db
