#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/config/row_room.h"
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

// The rows of onboarding sessions, by their public id. Thread-safe and cheap to copy.
class SessionStore {
 public:
  explicit SessionStore(db::Database db) : db_(std::move(db)) {}

  // The session is of the context's project, else of the one it names, and what it is told is
  // weighed against that project's room in `rows`.
  Result<model::GuidedSession> Create(const Context& ctx, const config::RowRoom& rows,
                                      const NewSession& wanted) const;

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
