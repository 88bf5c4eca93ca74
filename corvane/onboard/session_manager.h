#pragma once

#include "corvane/config/row_room.h"
#include "corvane/onboard/project_builder.h"

namespace loom::corvane::onboard {

inline constexpr Sentinel kErrInvalidStage{"invalid stage"};

// The beginning and the end of a guided session. What a new session is told is weighed against
// its project's room in `rows` (config::RowRoom). Thread-safe.
class SessionManager {
 public:
  SessionManager(const db::Database& db, const config::RowRoom& rows, ProjectBuilder& builder)
      : sessions_(db), rows_(rows), builder_(builder) {}

  // An empty stage is the first one.
  Result<model::GuidedSession> StartSession(const Context& ctx, NewSession wanted) const;

  // Marks the session done, whatever becomes of the build. Repeating it answers a build that
  // succeeded, and retries any other.
  Result<CompleteOutcome> CompleteSession(const Context& ctx, std::string_view session_id) const;

 private:
  BuildReport SkipBuild(const Context& ctx, const model::GuidedSession& session) const;

  const SessionStore sessions_;
  const config::RowRoom& rows_;
  ProjectBuilder& builder_;
};

}  // namespace loom::corvane::onboard
