/*
 * Maps Event and EventAssignment onto the tables events and event_assignments. An event row holds
 * the event's own state, while an assignment row ties it to one agent and carries that agent's
 * status, result and error. The two meet on the text event_id, not on the numeric id.
 */
#include "corvane/model/event.h"

namespace loom::corvane::model {

// source_event_id has no Unique of its own, since it may be empty and two sources may use the same
// id.
const db::Table<Event>& Event::Table() {
  // Built once, on the first call, even if several threads make it together.
  static const db::Table<Event> table{
      "events",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(event_id).Varchar(64).Unique(),
          COLUMN(source).Varchar(64).Index(),
          COLUMN(source_event_id).Varchar(128),
          COLUMN(event_type).Varchar(64).Index(),
          COLUMN(title).Varchar(255),
          COLUMN(content),
          COLUMN(raw_payload).Encoded(),
          COLUMN(priority).Varchar(16).Index().Default(EventPriority::kNormal),
          COLUMN(score).Default(0),
          COLUMN(estimated_value).Decimal(12, 2).Default(0),
          COLUMN(project_id).Varchar(64).Index(),
          COLUMN(strategy_tag).Varchar(64),
          COLUMN(status).Varchar(16).Index().Default(EventStatus::kPending),
          COLUMN(assigned_agents).Jsonb(),
          COLUMN(process_result).Encoded(),
          COLUMN(processed_at).Index(),
          COLUMN(created_at),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

// event_id is indexed but not unique, so one event can be handed to several agents with a row for
// each.
const db::Table<EventAssignment>& EventAssignment::Table() {
  static const db::Table<EventAssignment> table{
      "event_assignments",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(event_id).Varchar(64).Index().NotNull(),
          COLUMN(agent_id).Varchar(64).Index().NotNull(),
          COLUMN(status).Varchar(16).Default(AssignmentStatus::kAssigned),
          COLUMN(dispatch_mode).Varchar(16),
          COLUMN(assigned_at).Index(),
          COLUMN(result),
          COLUMN(error),
          COLUMN(created_at),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
