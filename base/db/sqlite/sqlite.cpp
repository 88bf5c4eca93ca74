#include "base/db/sqlite/sqlite.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/db/session.h"
#include "base/db/sqlite/connection.h"

namespace loom::db {
namespace {

// A transaction locks the whole database from its start, which is all that a row lock or an
// advisory lock could add.
constexpr Dialect kDialect = {
    .mark = '?',
    .begin = "BEGIN IMMEDIATE",
    .for_update = "",
    .no_limit = "-1",
    .not_in_empty_list = "NOT IN ()",
    .primary_key = "integer PRIMARY KEY AUTOINCREMENT",
    .generated_key = "NULL",
    .advisory_lock = "SELECT ?",
    .list_columns = R"(
        SELECT t.name AS table_name, c.name AS name, c.type AS type,
               c.dflt_value AS default_expression, c."notnull" AS not_null
        FROM sqlite_master t, pragma_table_info(t.name) c WHERE t.type = 'table')",
    .list_indexes = "SELECT name FROM sqlite_master WHERE type = 'index'",
    .max_rows_per_insert = 1,  // RETURNING gives the ids of several rows in no set order.
    .repairs_text = false,
    .limits_text = false,
    .limits_decimals = false,
    .stored_text_length = "COALESCE(length(CAST({0} AS BLOB)), 0)",
    .stored_json_length = "COALESCE(length(CAST({0} AS BLOB)), 0)",
};

class SqliteDriver : public Driver {
 public:
  explicit SqliteDriver(std::string path) : path_(std::move(path)) {}

  Result<std::unique_ptr<Connection>> Connect(const Context&) const override {
    return ConnectToSqlite(path_);
  }

  const Dialect& dialect() const override { return kDialect; }

  std::string ColumnType(const ColumnInfo& column) const override {
    switch (column.field.type->storage) {
      case Storage::kInteger:
        return "integer";
      case Storage::kReal:
        return "real";
      case Storage::kBoolean:
        return "numeric";
      case Storage::kTime:
        return "datetime";
      case Storage::kText:
        break;
    }
    return column.max_length > 0 ? fmt::format("text({})", column.max_length) : "text";
  }

  // SQLite cannot alter a column, and enforces no type or width.
  std::vector<std::string> Alterations(const ColumnInfo&, const LiveColumn&) const override {
    return {};
  }

 private:
  const std::string path_;
};

}  // namespace

Result<Database> OpenSqlite(const Context& ctx, const std::string& path, Options options) {
  options.pool = {.max_open = 1, .max_idle = 1, .max_lifetime = Duration(-1)};
  return Session::Open(ctx, std::make_unique<SqliteDriver>(path), std::move(options));
}

}  // namespace loom::db
