#pragma once

#include <string>

#include "base/db/database.h"
#include "corvane/agent/events/event_broadcaster.h"
#include "corvane/config/row_room.h"
#include "corvane/model/optimization.h"

namespace loom::corvane::agent {

// Turns suggestions into versions that await a person's review. What is in use never changes here.
// A draft is the optimiser's own work: it is written however full its project is, and counted in
// `rows` (config::RowRoom::Stored) as it is written. Thread-safe.
class SuggestionDrafts {
 public:
  SuggestionDrafts(db::Database db, EventBroadcaster events, const config::RowRoom& rows)
      : db_(std::move(db)), events_(events), rows_(rows) {}

  // A candidate version of the agent's role, or a draft version of the skill.
  Result<void> ApplyOneSuggestion(const Context& ctx, const model::Suggestion& suggestion) const;

 private:
  Result<void> ApplyPromptDraft(const Context& ctx, const std::string& target_id,
                                const std::string& prompt) const;
  Result<void> ApplySkillDraft(const Context& ctx, const std::string& skill_id,
                               const std::string& definition) const;

  const db::Database db_;
  const EventBroadcaster events_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::agent
