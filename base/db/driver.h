// What the record layer needs of one kind of database. Only drivers and the layer itself use this.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/db/column.h"
#include "base/db/rows.h"
#include "base/db/value.h"

namespace loom::db {

// SQL as the database takes it: numbered marks, and a scalar for each.
struct Statement {
  std::string text;
  std::vector<const Value*> parameters;  // Owned by the Sql that this was made from.
  ReadLimit limit;                       // Of the answer.
};

// Used by one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;

  // Stopping a statement at its limit may give the connection up, and with it any transaction.
  virtual Result<Rows> Execute(const Context& ctx, const Statement& statement) = 0;
  // Whether the connection is, as far as can be told without a round trip, alive and outside any
  // transaction.
  virtual bool Reusable() = 0;
};

// The spellings in which the databases differ.
struct Dialect {
  char mark;  // Before a parameter's number.
  std::string_view begin;
  std::string_view for_update;
  std::string_view no_limit;
  std::string_view not_in_empty_list;
  std::string_view primary_key;    // Its definition.
  std::string_view generated_key;  // In an insert, in place of its value.
  std::string_view advisory_lock;  // Takes the lock's name.
  std::string_view list_columns;   // Gives the members of LiveColumn.
  std::string_view list_indexes;   // Gives their names.
  size_t max_rows_per_insert;
  // Text is stored without NUL and with broken bytes replaced, as RepairUtf8 makes it.
  bool repairs_text;
  // A varchar(n) column refuses text of more than n characters.
  bool limits_text;
  // A numeric(p, s) column refuses a number that does not round to less than 10^(p-s).
  bool limits_decimals;
  // The bytes of a text column's value, and of a JSON column's, as an expression of a bigint that
  // is 0 for NULL; "{}" stands for the column. Each counts as the text that a read gives, a
  // compressed value as its whole text; a text's need not read a long value where the database
  // can tell its length without it.
  std::string_view stored_text_length;
  std::string_view stored_json_length;
};

// A column as the database has it.
struct LiveColumn {
  std::string table_name;
  std::string name;
  std::string type;
  std::string default_expression;
  bool not_null = false;
};

// Thread-safe.
class Driver {
 public:
  virtual ~Driver() = default;

  virtual Result<std::unique_ptr<Connection>> Connect(const Context& ctx) const = 0;
  virtual const Dialect& dialect() const = 0;

  virtual std::string ColumnType(const ColumnInfo& column) const = 0;
  // The actions of an ALTER TABLE that make `live` what `declared` says.
  virtual std::vector<std::string> Alterations(const ColumnInfo& declared,
                                               const LiveColumn& live) const = 0;
};

// The declared default as an SQL literal; empty when there is none.
std::string DefaultLiteral(const ColumnInfo& column);

}  // namespace loom::db
