#include "base/db/postgres/postgres.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/db/postgres/connection.h"
#include "base/db/session.h"

namespace loom::db {
namespace {

constexpr Dialect kDialect = {
    .mark = '$',
    .begin = "BEGIN",
    .for_update = " FOR UPDATE",
    .no_limit = "ALL",
    .not_in_empty_list = "<> ALL ('{}')",
    .primary_key = "bigserial PRIMARY KEY",
    .generated_key = "DEFAULT",
    .advisory_lock = "SELECT pg_advisory_xact_lock(hashtextextended(?, 0))",
    .list_columns = R"(
        SELECT c.relname AS table_name, a.attname AS name,
               format_type(a.atttypid, a.atttypmod) AS type,
               pg_get_expr(d.adbin, d.adrelid) AS default_expression, a.attnotnull AS not_null
        FROM pg_class c
        JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
        LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
        WHERE c.relkind IN ('r', 'p') AND c.relnamespace = current_schema()::regnamespace)",
    .list_indexes = "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()",
    .max_rows_per_insert = 1000,
    .repairs_text = true,  // Its wire parameters are repaired.
    .limits_text = true,
    .limits_decimals = true,
    // The length of text is kept in its stored header. Stored jsonb is a binary form whose size
    // says little of its text (a control character is one byte stored and six read, a number
    // more stored than read), so it is measured as the text that it is read as.
    .stored_text_length = "COALESCE(octet_length({0}), 0)::bigint",
    .stored_json_length = "COALESCE(octet_length({0}::text), 0)::bigint",
};

// The catalogue shows a default as, for example, 'idle'::character varying, '-1'::integer or 0.5.
bool SameDefault(const ColumnInfo& declared, std::string_view live) {
  if (live.starts_with('\'')) live = live.substr(0, live.rfind('\'') + 1);
  const std::string literal = DefaultLiteral(declared);
  return live == literal || live == "'" + literal + "'";
}

class PostgresDriver : public Driver {
 public:
  explicit PostgresDriver(PostgresAddress address) : address_(std::move(address)) {}

  Result<std::unique_ptr<Connection>> Connect(const Context& ctx) const override {
    return ConnectToPostgres(ctx, address_);
  }

  const Dialect& dialect() const override { return kDialect; }

  // Spelled as the catalogue spells it.
  std::string ColumnType(const ColumnInfo& column) const override {
    if (column.jsonb) return "jsonb";
    if (column.max_length > 0) return fmt::format("character varying({})", column.max_length);
    if (column.precision > 0) return fmt::format("numeric({},{})", column.precision, column.scale);
    switch (column.field.type->storage) {
      case Storage::kInteger:
        return "bigint";
      case Storage::kReal:
        return "numeric";
      case Storage::kBoolean:
        return "boolean";
      case Storage::kTime:
        return "timestamp with time zone";
      case Storage::kText:
        break;
    }
    return "text";
  }

  std::vector<std::string> Alterations(const ColumnInfo& declared,
                                       const LiveColumn& live) const override {
    if (declared.primary_key) return {};
    std::vector<std::string> actions;
    const std::string name = QuoteName(declared.name);
    const auto alter = [&](std::string_view action) {
      actions.push_back(fmt::format("ALTER COLUMN {} {}", name, action));
    };

    const std::string type = ColumnType(declared);
    const bool retyped = live.type != type;
    if (retyped) {
      alter("DROP DEFAULT");  // It may not convert.
      // A cast to varchar(n) would cut longer values; by way of text they fail the change instead.
      alter(
          fmt::format("TYPE {} USING {}::{}", type, name, declared.max_length > 0 ? "text" : type));
    }
    // A default that the record does not declare was set on purpose by a migration, and stays.
    if (declared.default_text && (retyped || !SameDefault(declared, live.default_expression))) {
      alter("SET DEFAULT " + DefaultLiteral(declared));
    }
    if (live.not_null != declared.not_null) {
      alter(declared.not_null ? "SET NOT NULL" : "DROP NOT NULL");
    }
    return actions;
  }

 private:
  const PostgresAddress address_;
};

}  // namespace

Result<Database> OpenPostgres(const Context& ctx, const PostgresAddress& address, Options options) {
  return Session::Open(ctx, std::make_unique<PostgresDriver>(address), std::move(options));
}

}  // namespace loom::db
