// One column of a record's declaration; see table.h for an example.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/field.h"

namespace loom::db {

// A column's place in an index.
struct IndexMembership {
  std::string name;  // Empty: "idx_<table>_<column>".
  bool unique = false;
  int position = 0;  // 0: after the columns that have a position, in column order.
};

// What was declared about a column.
struct ColumnInfo {
  std::string name;
  std::string json_key;
  Field field;

  int max_length = 0;
  int precision = 0;
  int scale = 0;
  bool database_refuses_overflow = false;
  bool jsonb = false;
  bool encoded = false;

  bool primary_key = false;
  bool not_null = false;
  bool soft_delete = false;
  bool stored = true;
  std::vector<IndexMembership> indexes;

  std::optional<std::string> default_text;
  std::string fill_on_create;
  std::string fill_on_save;

  bool shown_in_json = true;
  bool read_from_json = true;
  bool omit_empty = false;
};

class Column {
 public:
  // Use COLUMN.
  Column(std::string_view member_name, Field field);
  Column(const Column& other);
  ~Column();

  // Types.
  Column& Varchar(int max_length);
  Column& Decimal(int precision, int scale);
  // A number that a Decimal column cannot hold goes to the database, which refuses the statement
  // with its own error, where a caller is owed that error rather than a refusal of the value.
  Column& OverflowRefusedByDatabase();
  // The member holds JSON text, unparsed. Empty text that nothing fills is stored as NULL.
  Column& Jsonb();
  // A jsonb column that holds the member's text as one JSON string.
  Column& Encoded();

  // Assigned by the database on insert, unless the record brings its own.
  Column& PrimaryKey();
  Column& NotNull();
  // Columns that name the same index form one composite index: those with a `position` first, in
  // that order, then the others in column order.
  Column& Index(std::string_view name = {}, int position = 0);
  Column& Unique(std::string_view name = {}, int position = 0);
  // Deleting a row stamps this std::optional<Time>, which hides the row. Implies Index and Hidden.
  Column& SoftDelete();

  // The column's default, which an insert also puts in place of a zero value: a default of true
  // means that false cannot be inserted. Updates write what they are given.
  Column& Default(std::string_view text);
  Column& Default(std::integral auto number) { return DefaultValue(number); }
  Column& Default(double number);
  // Replaces empty text before an insert; FillOnSave also before a whole-record save.
  Column& FillOnCreate(std::string_view text);
  Column& FillOnSave(std::string_view text);

  // Neither written to JSON nor read from it.
  Column& Hidden();
  // Read from JSON, but never written to it.
  Column& RequestOnly();
  // Left out of JSON when empty text, 0, false or absent.
  Column& OmitEmpty();
  Column& JsonKey(std::string_view key);
  // A member of the JSON form that has no column.
  Column& NotStored();

  const ColumnInfo& info() const { return info_; }

 private:
  Column& DefaultValue(const Value& value);

  ColumnInfo info_;
};

}  // namespace loom::db
