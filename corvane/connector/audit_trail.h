#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/config/row_room.h"
#include "corvane/connector/instance.h"
#include "corvane/secrets/cipher.h"

namespace loom::corvane::connector {

// An approval was carried out or refused, but its row may still read "approved".
inline constexpr Sentinel kErrAuditTerminalWriteUnfinalized{
    "connector audit terminal write not delivered"};

// A reviewer's word on a held write.
struct Review {
  std::string reviewer_id;
  std::string note;
};

// The life of the audit rows, one per call. Nothing readable in a row holds a secret, and outcomes
// are recorded even when the context has ended. What a call's parameters and a reviewer's note
// keep is weighed in `rows` (config::RowRoom) as no project's: a call or a note past the room is
// refused and writes nothing. A call's answer is the connector's: it is kept however full the room
// is, and counted there to the project that the call was charged to. Thread-safe.
//
//   pending -> executed | failed | rejected
//   pending -> approved -> executed | failed | pending
class AuditTrail {
 public:
  using Call = model::ConnectorAuditLog;

  AuditTrail(db::Database db, const secrets::Cipher& cipher, const config::RowRoom& rows);

  // Inserts the pending row. It cannot be approved into running unless it is then held. The row
  // given back is without the parameters as shown, which may be long. Where `lendable` is the
  // request's own parameters, the longest of their long texts shown as they are is lent to the
  // statement that keeps them, and put back after, rather than copied into the text shown.
  Result<Call> Open(const Context& ctx, const ExecuteRequest& request, std::string_view direction,
                    Json* lendable = nullptr) const;
  // Seals the parameters into the row, for a reviewer.
  Result<void> Hold(const Context& ctx, uint64_t audit_id, const Json& params) const;
  // The same, letting go of the parameters as they are sealed: see SealAuditRawParams.
  Result<void> Hold(const Context& ctx, uint64_t audit_id, Json&& params) const;
  // Records how the call ended. A failure to do so has been logged.
  Result<void> Complete(const Context& ctx, uint64_t audit_id,
                        const Result<ExecuteResult>& outcome) const;

  // Of all who claim or reject one pending row, exactly one succeeds.
  Result<Call> Claim(const Context& ctx, uint64_t audit_id, const Review& review) const;
  Result<void> RejectAudit(const Context& ctx, uint64_t audit_id, const Review& review) const;
  // Hands a claimed row back to its reviewers, sealed as it was, with a note of why it did not run.
  Result<void> ReleaseClaim(const Context& ctx, uint64_t audit_id, std::string_view note) const;
  // Ends a claimed row. Fails with kErrAuditTerminalWriteUnfinalized, naming the `stage`.
  Result<void> FinishApproval(const Context& ctx, uint64_t audit_id,
                              const Result<ExecuteResult>& outcome, std::string_view stage) const;

  // Notes that no person was told of a held write. The row stays pending.
  Result<void> MarkAuditReviewSubmitFailed(const Context& ctx, uint64_t audit_id,
                                           std::string_view reason) const;

  // Newest first, without the sealed columns. An empty filter is none. A call's request and answer
  // may be long, so a list reads the rows one at a time.
  db::Query<Call> ListAuditLogs(const Context& ctx, std::string_view connector_id,
                                std::string_view status, int64_t limit = 0) const;

 private:
  db::Query<Call> Row(const Context& ctx, uint64_t audit_id) const;
  // Counts `bytes` of an answer written to the call's row.
  void CountAnswer(const Context& ctx, uint64_t audit_id, uint64_t bytes) const;
  db::Query<Call> PendingRow(const Context& ctx, uint64_t audit_id) const;
  // Writes Hold's sealed text, or none where sealing failed, into the pending row.
  Result<void> KeepSealed(const Context& ctx, uint64_t audit_id,
                          std::optional<std::string> sealed) const;
  // Runs `write`, which records `review`, where its note fits.
  Result<void> KeepReview(const Context& ctx, const Review& review,
                          const config::RowRoom::Write& write) const;

  const db::Database db_;
  const secrets::Cipher& cipher_;
  const config::RowRoom& rows_;
};

}  // namespace loom::corvane::connector
