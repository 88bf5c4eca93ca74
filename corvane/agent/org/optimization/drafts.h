#pragma once

#include <string>

#include "base/db/database.h"
#include "corvane/agent/events/event_broadcaster.h"
#include "corvane/model/optimization.h"

namespace loom::corvane::agent {

// Turns suggestions into versions that await a person's review. What is in use never changes here.
// Thread-safe.
class SuggestionDrafts {
 public:
  SuggestionDrafts(db::Database db, EventBroadcaster events)
      : db_(std::move(db)), events_(events) {}

  // A candidate version of the agent's role, or a draft version of the skill.
  Result<void> ApplyOneSuggestion(const Context& ctx, const model::Suggestion& suggestion) const;

 private:
  Result<void> ApplyPromptDraft(const Context& ctx, const std::string& target_id,
                                const std::string& prompt) const;
  Result<void> ApplySkillDraft(const Context& ctx, const std::string& skill_id,
                               const std::string& definition) const;

  const db::Database db_;
  const EventBroadcaster events_;
};

}  // namespace loom::corvane::agent
