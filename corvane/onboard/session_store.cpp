/*
 * Reads and writes session rows, looked up by session id through one shared query. Plain updates
 * overwrite columns directly, while edits of `collected` go through a locked read and write in one
 * transaction. Creation is charged to the project's room.
 */
#include "corvane/onboard/session_store.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/onboard/json_text.h"

namespace loom::corvane::onboard {

using model::GuidedSession;

Result<GuidedSession> SessionStore::Create(const Context& ctx, const config::RowRoom& rows,
                                           const NewSession& wanted) const {
  GuidedSession session{
      .session_id = crypto::NewUuid(),
      .company_id = wanted.company_id,
      .project_id = FirstNonEmpty({llm::CtxProjectID(ctx), Trim(wanted.project_id)}),
      .stage = wanted.stage,
      .collected = Json(wanted.collected).Sorted().Encode(),
      .summary_json = "{}",
      .strategy_json = "{}",
      .history = "[]",
      .research_ref = "[]",
      .status = model::GuidedSessionStatus::kActive};
  // The weight is the encoded text's length in bytes, and the insert runs inside Keep.
  TRY(rows.Keep(ctx, session.project_id, session.collected.size(),
                [&] { return db_.Create(ctx, session); }));
  return session;
}

Result<GuidedSession> SessionStore::Get(const Context& ctx, std::string_view session_id) const {
  return Row(ctx, session_id).First();
}

Result<bool> SessionStore::BelongsTo(const Context& ctx, std::string_view session_id,
                                     std::string_view project_id) const {
  // An unknown session and one of another project both give false.
  return Row(ctx, session_id).Where("project_id = ?", project_id).Exists();
}

Result<void> SessionStore::Update(const Context& ctx, std::string_view session_id,
                                  const db::Assignments& changes) const {
  TRY(Row(ctx, session_id).Update(changes));
  return {};
}

Result<void> SessionStore::EditCollected(const Context& ctx, std::string_view session_id,
                                         const std::function<void(JsonMap&)>& edit,
                                         db::Assignments changes) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    // The store is rebuilt on `tx` so that the locking read and the update share the transaction;
    // through `db_` they would run outside it.
    const SessionStore locked(tx);
    JsonMap collected =
        ParseJsonObject(TRY(locked.Row(ctx, session_id).ForUpdate().First()).collected);
    edit(collected);
    changes.push_back({"collected", json::Encode(collected)});
    return locked.Update(ctx, session_id, changes);
  });
}

db::Query<GuidedSession> SessionStore::Row(const Context& ctx, std::string_view session_id) const {
  return db_.From<GuidedSession>(ctx).Where("session_id = ?", session_id);
}

Result<void> RefuseAbandoned(const GuidedSession& session) {
  // Both completions call this right after reading the session under the build lock, before
  // anything is written.
  if (session.status == model::GuidedSessionStatus::kAbandoned) return Error(kErrSessionAbandoned);
  return {};
}

}  // namespace loom::corvane::onboard
