/*
 * Turns a table's column declarations into the lists that statements and JSON are built from. The
 * constructor copies the declarations into members_ first; the JSON form is worked out from them,
 * while the stored columns, the primary key and the soft-delete column are pointers into that
 * vector. It must therefore not change after construction.
 */
#include "base/db/schema.h"

#include <algorithm>
#include <limits>
#include <map>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "base/db/value.h"

namespace loom::db {
namespace {

std::vector<ColumnInfo> InfoOf(std::initializer_list<Column> columns) {
  std::vector<ColumnInfo> members;
  for (const Column& column : columns) members.push_back(column.info());
  return members;
}

std::vector<json::Field> JsonFieldsOf(const std::vector<ColumnInfo>& members, const void* probe) {
  std::vector<json::Field> fields;
  for (const ColumnInfo& member : members) {
    // The field is located inside the probe, so the constructor has to hand json_form_ the same
    // one.
    json::Field field =
        json::Field::Of(member.name, member.field.Locate(probe), *member.field.type->codec);
    field.key = member.json_key;
    field.omit_empty = member.omit_empty;
    field.written = member.shown_in_json;
    field.read = member.read_from_json;
    fields.push_back(field);
  }
  return fields;
}

std::vector<IndexInfo> IndexesOf(std::string_view table,
                                 const std::vector<const ColumnInfo*>& columns) {
  // By position; those of equal position stay in column order.
  std::multimap<int, std::pair<const ColumnInfo*, IndexMembership>> memberships;
  for (const ColumnInfo* column : columns) {
    for (const IndexMembership& index : column->indexes) {
      // Columns without a position go last: a at 2, b at 1 and c at 0 give the index order b, a,
      // c.
      const int position = index.position > 0 ? index.position : std::numeric_limits<int>::max();
      memberships.emplace(position, std::pair(column, index));
    }
  }

  std::vector<IndexInfo> indexes;
  for (const auto& [column, membership] : std::views::values(memberships)) {
    const std::string name =
        membership.name.empty() ? fmt::format("idx_{}_{}", table, column->name) : membership.name;
    // Memberships of equal name merge into one index, which is unique if any of them says so. An
    // unnamed one is called after its table and column.
    auto index = std::ranges::find(indexes, name, &IndexInfo::name);
    if (index == indexes.end()) index = indexes.insert(index, {name, false, {}});
    index->unique |= membership.unique;
    index->columns.push_back(column->name);
  }
  return indexes;
}

}  // namespace

Schema::Schema(std::string_view name, std::initializer_list<Column> columns, Hooks hooks,
               const void* probe)
    : name_(name),
      hooks_(hooks),
      members_(InfoOf(columns)),
      json_form_(probe, JsonFieldsOf(members_, probe)) {
  for (const ColumnInfo& member : members_) {
    if (member.stored) columns_.push_back(&member);
    // primary_key() dereferences this pointer, so a declaration must mark a member; if several are
    // marked, the last one counts.
    if (member.primary_key) primary_key_ = &member;
    if (member.soft_delete) soft_delete_ = &member;
  }
  indexes_ = IndexesOf(name_, columns_);
}

Schema::~Schema() = default;

std::string Schema::ColumnsBut(std::string_view left_out) const { return ColumnsBut({left_out}); }

std::string Schema::ColumnsBut(std::initializer_list<std::string_view> left_out) const {
  std::string list;
  for (const ColumnInfo* column : columns_) {
    // A name that is no stored column has no effect here.
    if (std::ranges::find(left_out, column->name) != left_out.end()) continue;
    list += (list.empty() ? "" : ", ") + QuoteName(column->name);
  }
  return list;
}

const ColumnInfo* Schema::Find(std::string_view column) const {
  const auto found = std::ranges::find(columns_, column, &ColumnInfo::name);
  return found == columns_.end() ? nullptr : *found;
}

}  // namespace loom::db
