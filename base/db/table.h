// Declares a record: one description from which the record layer derives the table, inserts with
// their defaults, row reading and the JSON form.
//
//   // meeting.h
//   struct Meeting {
//     uint64_t id = 0;
//     std::string meeting_id;
//     std::string project_id;
//     int64_t slot = 0;
//     std::string status;
//     std::string participants;
//     std::string reviews;
//     std::string original_req;
//     std::string token_hash;
//     std::string error;
//     double cost = 0;
//     std::optional<Time> started_at;
//     Time created_at;
//     Time updated_at;
//     std::optional<Time> deleted_at;
//     std::string host_name;
//
//     static const db::Table<Meeting>& Table();
//     void BeforeCreate();  // Only for a rule that FillOnCreate cannot state. Also: BeforeSave.
//   };
//
//   // meeting.cpp
//   const db::Table<Meeting>& Meeting::Table() {
//     static const db::Table<Meeting> table("meetings", {
//         COLUMN(id).PrimaryKey(),
//         COLUMN(meeting_id).Varchar(64).Unique().NotNull(),
//         COLUMN(project_id).Varchar(64).Index("idx_meeting_slot"),  // one index over both
//         COLUMN(slot).Default(1).Index("idx_meeting_slot"),
//         COLUMN(status).Varchar(32).Default("pending").Index(),
//         COLUMN(participants).Jsonb().FillOnCreate("[]"),
//         COLUMN(reviews).Encoded().Default("[]"),
//         COLUMN(original_req).JsonKey("original_request"),
//         COLUMN(token_hash).Varchar(64).Hidden(),
//         COLUMN(error).OmitEmpty(),
//         COLUMN(cost).Decimal(12, 6).Default(0),
//         COLUMN(started_at),
//         COLUMN(created_at).Index(),
//         COLUMN(updated_at),
//         COLUMN(deleted_at).SoftDelete(),
//         COLUMN(host_name).NotStored(),
//     });
//     return table;
//   }
//
// That is all: a record needs no JSON_FIELDS. It converts to and from JSON like any described
// struct, with its keys in the order of the columns.
//
// A member's type picks the column's: std::string is text, integers are bigint, double is numeric,
// bool is boolean, Time is timestamptz, std::optional of these stores nullopt as NULL, and a
// CustomColumn (value.h) is text and has its own JSON form. A trailing underscore is dropped from
// the name, so the member `operator_` is the column "operator". Columns named created_at and
// updated_at are stamped by the record layer.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "base/db/column.h"
#include "base/db/schema.h"

namespace loom::db {

// The Schema of the record type R.
template <typename R>
class Table : public Schema {
 public:
  using Record = R;

  Table(std::string_view name, std::initializer_list<Column> columns) : Table(name, columns, R()) {}

 private:
  Table(std::string_view name, std::initializer_list<Column> columns, const R& probe)
      : Schema(name, columns, DeclaredHooks(), &probe) {}

  static Hooks DeclaredHooks() {
    Hooks hooks;
    if constexpr (requires(R& record) { record.BeforeCreate(); }) {
      hooks.before_create = [](void* record) { static_cast<R*>(record)->BeforeCreate(); };
    }
    if constexpr (requires(R& record) { record.BeforeSave(); }) {
      hooks.before_save = [](void* record) { static_cast<R*>(record)->BeforeSave(); };
    }
    return hooks;
  }
};

template <typename R>
concept Record = requires {
  { R::Table() } -> std::same_as<const Table<R>&>;
};

}  // namespace loom::db

namespace loom::json {

// Gives every record its JSON form.
template <db::Record R>
const Schema& JsonSchemaOf(Tag<R>) {
  return R::Table().json_form();
}

}  // namespace loom::json

// The column of a member. For use inside the record's Table(), whose type names the record.
#define COLUMN(member) \
  ::loom::db::Column(  \
      #member, ::loom::db::FieldOf<&std::remove_cvref_t<decltype(Table())>::Record::member>())
