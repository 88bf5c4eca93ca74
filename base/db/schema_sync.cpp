/*
 * Brings the live database up to the declared tables. SyncSchema reads the catalogue once, then
 * Changes compares each table with it and lists the statements needed, which run in a transaction
 * of that table's own. An error ends the run, and later tables are not reached. Live columns that
 * no schema declares are passed over.
 */
#include "base/db/schema_sync.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/core/text.h"
#include "base/json/fields.h"

namespace loom::db {

// Scan pairs result columns with members by these names, so the dialect's list_columns query has
// to name its columns alike.
JSON_FIELDS(LiveColumn, table_name, name, type, default_expression, not_null);

namespace {

using LiveTable = std::map<std::string, LiveColumn>;

// PostgreSQL cuts longer names without complaint.
constexpr size_t kMaxNameBytes = 63;

// Columns are kept by table and name, but indexes by name alone: a declared index whose name
// exists counts as present, whatever columns it covers.
struct Catalog {
  std::map<std::string, LiveTable> tables;
  std::set<std::string> indexes;
};

Result<Catalog> ReadCatalog(const Context& ctx, const Database& db, const Dialect& dialect) {
  Catalog catalog;
  const auto columns = TRY(db.Scan<LiveColumn>(ctx, dialect.list_columns));
  for (const LiveColumn& column : columns) catalog.tables[column.table_name][column.name] = column;
  const auto indexes = TRY(db.Scan<std::string>(ctx, dialect.list_indexes));
  catalog.indexes.insert(indexes.begin(), indexes.end());
  return catalog;
}

std::string Definition(const Driver& driver, const ColumnInfo& column) {
  const std::string name = QuoteName(column.name);
  // The dialect's text is the whole definition of a key; the column's own type, NOT NULL and
  // default are not consulted.
  if (column.primary_key) return fmt::format("{} {}", name, driver.dialect().primary_key);
  return fmt::format("{} {}{}{}{}", name, driver.ColumnType(column),
                     column.not_null ? " NOT NULL" : "", column.default_text ? " DEFAULT " : "",
                     DefaultLiteral(column));
}

std::string CreateTable(const Driver& driver, const Schema& table) {
  std::vector<std::string> definitions;
  for (const ColumnInfo* column : table.columns()) {
    definitions.push_back(Definition(driver, *column));
  }
  return fmt::format("CREATE TABLE {} ({})", QuoteName(table.name()), fmt::join(definitions, ", "));
}

std::vector<std::string> AlterTable(const Driver& driver, const Schema& table,
                                    const LiveTable& live) {
  std::vector<std::string> statements;
  for (const ColumnInfo* column : table.columns()) {
    const auto found = live.find(column->name);
    // A column that is missing is added whole; for one that exists, the driver says what differs.
    // No actions means no statement, so an up-to-date table opens no transaction.
    const std::vector<std::string> actions =
        found == live.end() ? std::vector{"ADD COLUMN " + Definition(driver, *column)}
                            : driver.Alterations(*column, found->second);
    if (actions.empty()) continue;
    statements.push_back(
        fmt::format("ALTER TABLE {} {}", QuoteName(table.name()), fmt::join(actions, ", ")));
  }
  return statements;
}

std::string CreateIndex(const Schema& table, const IndexInfo& index) {
  std::vector<std::string> columns;
  for (const std::string& column : index.columns) columns.push_back(QuoteName(column));
  return fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {} ({})", index.unique ? "UNIQUE " : "",
                     QuoteName(index.name), QuoteName(table.name()), fmt::join(columns, ", "));
}

std::vector<std::string> Changes(const Driver& driver, const Catalog& catalog,
                                 const Schema& table) {
  const auto live = catalog.tables.find(table.name());
  std::vector<std::string> statements = live == catalog.tables.end()
                                            ? std::vector{CreateTable(driver, table)}
                                            : AlterTable(driver, table, live->second);
  // Indexes come after the table's statements, since they may cover a column those have just
  // added.
  for (const IndexInfo& index : table.indexes()) {
    // A 70-byte name is in the catalogue as its first 63 bytes; looking up the full name would
    // miss it and issue the statement at every start.
    if (catalog.indexes.contains(index.name.substr(0, kMaxNameBytes))) continue;
    statements.push_back(CreateIndex(table, index));
  }
  return statements;
}

}  // namespace

std::string DefaultLiteral(const ColumnInfo& column) {
  if (!column.default_text) return "";
  // Only text is quoted, with inner quotes doubled: it's becomes 'it''s'. Other defaults, such as
  // 0, go in bare.
  if (column.field.type->storage != Storage::kText) return *column.default_text;
  return "'" + ReplaceAll(*column.default_text, "'", "''") + "'";
}

Result<void> SyncSchema(const Context& ctx, const Database& db, const Driver& driver,
                        const std::vector<const Schema*>& tables) {
  const Catalog catalog = TRY(ReadCatalog(ctx, db, driver.dialect()));
  for (const Schema* table : tables) {
    const std::vector<std::string> statements = Changes(driver, catalog, *table);
    if (statements.empty()) continue;
    TRY(db.Transaction(ctx, [&](const Database& tx) -> Result<void> {
      // Runs on tx, not db, to be part of the transaction.
      for (const std::string& statement : statements) TRY(tx.Exec(ctx, statement));
      return {};
    }));
  }
  return {};
}

}  // namespace loom::db
