// The declaration of one table, without its record's type.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/column.h"
#include "base/json/schema.h"

namespace loom::db {

struct IndexInfo {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;
};

// Immutable once built, and so safe to share between threads.
class Schema {
 public:
  // The record's own BeforeCreate and BeforeSave; null where it has none.
  struct Hooks {
    void (*before_create)(void* record) = nullptr;
    void (*before_save)(void* record) = nullptr;
  };

  // `probe` is any record; it is used only to measure where the members lie.
  Schema(std::string_view name, std::initializer_list<Column> columns, Hooks hooks,
         const void* probe);
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  ~Schema();

  const std::string& name() const { return name_; }
  const Hooks& hooks() const { return hooks_; }
  const json::Schema& json_form() const { return json_form_; }
  // The members that are stored, in order.
  const std::vector<const ColumnInfo*>& columns() const { return columns_; }
  // The stored columns but `left_out`, quoted and listed for a Select: a reader that has no use
  // for a long text leaves it in the database, and the record's member stays empty.
  std::string ColumnsBut(std::string_view left_out) const;
  std::string ColumnsBut(std::initializer_list<std::string_view> left_out) const;
  const std::vector<IndexInfo>& indexes() const { return indexes_; }

  // Every table has one.
  const ColumnInfo& primary_key() const { return *primary_key_; }
  // These give null when the table has no such column.
  const ColumnInfo* Find(std::string_view column) const;
  const ColumnInfo* soft_delete() const { return soft_delete_; }

 private:
  std::string name_;
  Hooks hooks_;
  std::vector<ColumnInfo> members_;
  json::Schema json_form_;
  std::vector<const ColumnInfo*> columns_;
  std::vector<IndexInfo> indexes_;
  const ColumnInfo* primary_key_ = nullptr;
  const ColumnInfo* soft_delete_ = nullptr;
};

}  // namespace loom::db
