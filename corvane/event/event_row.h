#pragma once

#include "base/core/text.h"
#include "base/db/database.h"
#include "corvane/model/event.h"

namespace loom::corvane::event {

// The stored row of `event`, provided that it still belongs to the same project.
inline db::Query<model::Event> RowOf(const Context& ctx, const db::Database& db,
                                     const model::Event& event) {
  return db.From<model::Event>(ctx).Where("event_id = ? AND COALESCE(project_id, '') = ?",
                                          event.event_id, Trim(event.project_id));
}

}  // namespace loom::corvane::event
