#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/guided_session.h"

namespace loom::corvane::onboard {

inline constexpr Sentinel kErrSessionAbandoned{
    "guided session abandoned (inactive for over 7 days), start a new session"};

struct NewSession {
  std::string company_id;
  std::string stage;       // A model::GuidedStage.
  std::string project_id;  // Counts only when the context names no project.
  JsonMap collected;       // What is known about the project already.
};
JSON_FIELDS(NewSession, company_id, stage, project_id, collected);

// The project that a new session is of: that of the context, else the one it names.
std::string ProjectOf(const Context& ctx, const NewSession& wanted);

// What a new session keeps in the database of the caller's own.
uint64_t KeptOf(const NewSession& wanted);

// The rows of onboarding sessions, by their public id. Thread-safe and cheap to copy.
class SessionStore {
 public:
  explicit SessionStore(db::Database db) : db_(std::move(db)) {}

  Result<model::GuidedSession> Create(const Context& ctx, const NewSession& wanted) const;

  // ErrorKind::kNotFound for an unknown id.
  Result<model::GuidedSession> Get(const Context& ctx, std::string_view session_id) const;
  Result<bool> BelongsTo(const Context& ctx, std::string_view session_id,
                         std::string_view project_id) const;

  // An unknown id changes nothing.
  Result<void> Update(const Context& ctx, std::string_view session_id,
                      const db::Assignments& changes) const;

  // Edits `collected` as it is now, under the row's lock, so that overlapping callers lose nothing.
  // `changes` are written with it.
  Result<void> EditCollected(const Context& ctx, std::string_view session_id,
                             const std::function<void(JsonMap&)>& edit,
                             db::Assignments changes = {}) const;

 private:
  db::Query<model::GuidedSession> Row(const Context& ctx, std::string_view session_id) const;

  const db::Database db_;
};

Result<void> RefuseAbandoned(const model::GuidedSession& session);

}  // namespace loom::corvane::onboard
