/*
 * Collects what a record's declaration says about one column. Each setter writes into the same
 * ColumnInfo and returns the column itself, so calls chain, and they check nothing against each
 * other. Some setters build on others, so a later call can overwrite what an earlier one implied.
 */
#include "base/db/column.h"

namespace loom::db {

Column::Column(std::string_view member_name, Field field) {
  // One trailing underscore goes: the member `operator_` gives the column and JSON key "operator".
  // JsonKey later changes the key alone.
  if (member_name.ends_with('_')) member_name.remove_suffix(1);
  info_.name = member_name;
  info_.json_key = member_name;
  info_.field = field;
}

Column::Column(const Column& other) = default;
Column::~Column() = default;

Column& Column::Varchar(int max_length) {
  info_.max_length = max_length;
  return *this;
}

Column& Column::Decimal(int precision, int scale) {
  info_.precision = precision;
  info_.scale = scale;
  return *this;
}

Column& Column::OverflowRefusedByDatabase() {
  info_.database_refuses_overflow = true;
  return *this;
}

Column& Column::Jsonb() {
  info_.jsonb = true;
  return *this;
}

Column& Column::Encoded() {
  info_.encoded = true;
  return Jsonb();
}

Column& Column::PrimaryKey() {
  info_.primary_key = true;
  return *this;
}

Column& Column::NotNull() {
  info_.not_null = true;
  return *this;
}

Column& Column::Index(std::string_view name, int position) {
  // Adds rather than replaces, so one column can belong to several indexes.
  info_.indexes.push_back({std::string(name), /*unique=*/false, position});
  return *this;
}

Column& Column::Unique(std::string_view name, int position) {
  info_.indexes.push_back({std::string(name), /*unique=*/true, position});
  return *this;
}

Column& Column::SoftDelete() {
  info_.soft_delete = true;
  return Index().Hidden();
}

Column& Column::Default(std::string_view text) { return DefaultValue(text); }

Column& Column::Default(double number) { return DefaultValue(number); }

Column& Column::DefaultValue(const Value& value) {
  // Numbers and text end up in the same text form.
  info_.default_text = ToText(value);
  return *this;
}

Column& Column::FillOnCreate(std::string_view text) {
  info_.fill_on_create = text;
  return *this;
}

Column& Column::FillOnSave(std::string_view text) {
  info_.fill_on_save = text;
  // Also sets the text for inserts, so a different FillOnCreate has to be called after this one.
  return FillOnCreate(text);
}

Column& Column::Hidden() {
  info_.read_from_json = false;
  return RequestOnly();
}

Column& Column::RequestOnly() {
  info_.shown_in_json = false;
  return *this;
}

Column& Column::OmitEmpty() {
  info_.omit_empty = true;
  return *this;
}

Column& Column::JsonKey(std::string_view key) {
  info_.json_key = key;
  return *this;
}

Column& Column::NotStored() {
  info_.stored = false;
  return *this;
}

}  // namespace loom::db
