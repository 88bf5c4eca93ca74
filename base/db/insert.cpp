#include "base/db/insert.h"

#include <utility>
#include <vector>

#include "base/db/statement.h"
#include "base/db/stored_form.h"

namespace loom::db {
namespace {

// A present optional is never empty, whatever it holds.
bool IsEmpty(const ColumnInfo& column, const void* record) {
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

Value::List RowOf(const Schema& schema, const Dialect& dialect, void* record, bool spent) {
  Value::List row;
  for (const ColumnInfo* column : schema.columns()) {
    const bool generated = column->primary_key && IsEmpty(*column, record);
    row.push_back(generated ? Expr(dialect.generated_key)
                            : ToStored(*column, spent ? TakeValue(*column, record)
                                                      : column->field.Get(record)));
  }
  return row;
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
    Append(sql, &record == &records.front() ? ") VALUES " : ", ");
    AppendValue(sql, RowOf(schema, session.dialect(), record, spent));
  }
  Append(sql, " ");
  AppendValue(sql, on_conflict);
  Append(sql, " RETURNING " + QuoteName(schema.primary_key().name));

  const Rows ids = TRY(session.Run(ctx, sql));
  if (ids.size() == records.size()) {
    for (size_t row = 0; row < ids.size(); ++row) {
      TRY(schema.primary_key().field.Set(records[row], ids.At(row, 0)));
    }
  }
  return static_cast<int64_t>(ids.size());
}

}  // namespace loom::db
