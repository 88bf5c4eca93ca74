/*
 * Describes how notifications are stored, as one constant table object that is built on first use
 * and shared by all callers.
 */
#include "corvane/model/notification.h"

namespace loom::corvane::model {

const db::Table<Notification>& Notification::Table() {
  // read_at is the one column with OmitEmpty; its field is an optional that holds nothing until a
  // time is set.
  static const db::Table<Notification> table{
      "notifications",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(user_id).Index(),
          COLUMN(project_id).Index().Default(0),
          COLUMN(type),
          COLUMN(title),
          COLUMN(content),
          COLUMN(priority),
          COLUMN(read).Default(false),
          COLUMN(source),
          COLUMN(ref_id),
          COLUMN(ref_url),
          COLUMN(created_at),
          COLUMN(read_at).OmitEmpty(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
