/*
 * Maps meetings and the action items drawn from them to their tables. Items exist in two forms:
 * the meeting's `action_items` holds the JSON list as extracted, and MeetingActionItem rows carry
 * the status and the task of each item. Changing one does not change the other.
 */
#include "corvane/model/meeting.h"

namespace loom::corvane::model {

const db::Table<Meeting>& Meeting::Table() {
  // The four list members start as empty strings in a new Meeting, and an empty string is not
  // valid JSON. The "[]" makes a meeting without participants or decisions hold an empty list
  // instead.
  static const db::Table<Meeting> table{
      "meetings",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(meeting_id).Varchar(64).Unique().NotNull(),
          COLUMN(project_id).Varchar(64).Index("idx_meeting_project").NotNull(),
          COLUMN(company_id).Varchar(64),
          COLUMN(title).Varchar(255),
          COLUMN(held_at),
          COLUMN(participants).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(source_type).Varchar(16).Default(MeetingSource::kPaste),
          COLUMN(raw_content),
          COLUMN(summary),
          COLUMN(decisions).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(action_items).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(kb_id).Varchar(64).Index(),
          COLUMN(doc_ids).Jsonb().Default("[]").FillOnCreate("[]"),
          COLUMN(status).Varchar(16).Index().Default(MeetingStatus::kPending),
          COLUMN(error_msg),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<MeetingActionItem>& MeetingActionItem::Table() {
  // `meeting_id` holds the meeting's string id, not its numeric `id`. `deadline` is optional
  // because a meeting may set none, and `auto_ops_task_id` is indexed so that an item can be found
  // from its task.
  static const db::Table<MeetingActionItem> table{
      "meeting_action_items",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(item_id).Varchar(64).Unique().NotNull(),
          COLUMN(meeting_id).Varchar(64).Index("idx_mai_meeting").NotNull(),
          COLUMN(project_id).Varchar(64).Index().NotNull(),
          COLUMN(content).NotNull(),
          COLUMN(assignee).Varchar(128),
          COLUMN(deadline),
          COLUMN(status).Varchar(16).Index().Default(ActionItemStatus::kOpen),
          COLUMN(auto_ops_task_id).Varchar(64).Index(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
