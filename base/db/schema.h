// The declaration of one table, without its record's type.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/column.h"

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

  Schema(std::string_view name, std::initializer_list<Column> columns, Hooks hooks);
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  ~Schema();

  const std::string& name() const { return name_; }
  const Hooks& hooks() const { return hooks_; }
  // Everything declared, stored or not, in order.
  const std::vector<ColumnInfo>& members() const { return members_; }
  // The members that are stored, in order.
  const std::vector<const ColumnInfo*>& columns() const { return columns_; }
  const std::vector<IndexInfo>& indexes() const { return indexes_; }

  // These give null when the table has no such column.
  const ColumnInfo* Find(std::string_view column) const;
  const ColumnInfo* primary_key() const { return primary_key_; }
  const ColumnInfo* soft_delete() const { return soft_delete_; }

 private:
  std::string name_;
  Hooks hooks_;
  std::vector<ColumnInfo> members_;
  std::vector<const ColumnInfo*> columns_;
  std::vector<IndexInfo> indexes_;
  const ColumnInfo* primary_key_ = nullptr;
  const ColumnInfo* soft_delete_ = nullptr;
};

}  // namespace loom::db
