#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/autoops/accounting/billing.h"
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::autoops {

// What a round of the coding agent left behind for billing.
struct LoopRoundTraces {
  // The texts serve only for an estimate, which is all that is kept of them.
  static LoopRoundTraces Of(std::string_view session_log, std::string_view prompt,
                            std::string_view output);

  std::string session_log;  // A path; empty when none was found.
  int64_t estimated_input = 0;
  int64_t estimated_output = 0;
};

// Bills a round that has ended, also when `ctx` has, until Stop. Every row is written once for a
// project and a log reference, so a round may be billed again and a later round may read the same
// session log. A payer without a project is billed nothing. Thread-safe; billers of one project, in
// this process or another, take turns.
//
// A round that is expected is kept in `unbilled_rounds`, with where its logs will lie, until its
// bills are written, so that a failure of the database while it runs or is billed, a stop or a
// crash loses none of its usage: BillOutstanding bills it later. A log is billed in chunks of a
// bounded length, each committed with how far it got (`round_log_cursors`), so that a later try
// goes on from there.
class RoundBilling {
 public:
  // Runs in the transaction that forgets an expected round once its bills are written, for what
  // must follow them, such as the round's own totals: where it fails, the round is kept and billed
  // again, to no effect but this.
  using WhenBilled =
      std::function<Result<void>(const db::Database& tx, const Context& ctx, uint64_t round_id)>;

  // The logs read are those that lie below `projects_dir`, the coding agent's.
  RoundBilling(db::Database db, Billing& billing, std::string projects_dir,
               WhenBilled when_billed = {})
      : db_(std::move(db)),
        billing_(billing),
        projects_dir_(std::move(projects_dir)),
        when_billed_(std::move(when_billed)) {}

  // Before the coding agent starts, which it must not where this fails. Round 0, a round without
  // its record, cannot be kept.
  Result<void> ExpectRound(const Context& ctx, const llm::Payer& payer,
                           const agent::SessionLogPlace& place);

  // One row for each line of the session log that reports usage. Without such a line, or where the
  // log cannot be opened, one estimated row; with nothing to estimate from, one unmetered row of
  // cost 0. When this fails, an expected round keeps the traces, and what was billed of its log,
  // for BillOutstanding.
  Result<void> RecordLoopRoundUsage(const Context& ctx, const llm::Payer& payer,
                                    const LoopRoundTraces& traces);

  // For a run of the in-process agent engine, whose `input` includes the tokens read from the
  // cache. A negative count is kErrNegativeTokenUsage. Such rounds are not expected: without a
  // session log, there is nothing to bill again.
  Result<void> RecordAgentRoundUsage(const Context& ctx, const llm::Payer& payer,
                                     TokenCounts tokens);

  // Bills the expected rounds that no longer run and whose logs lie below its projects directory,
  // of one project or, for an empty id, of all, and also those of `ended`, whose records may still
  // say that they run though the caller knows that they do not: those that ended by their traces;
  // those that did not, by the logs of their place that changed since they started and those bound
  // to them, or as unmetered where none holds usage. A log that cannot be opened is passed over.
  // Failures are logged, and the rounds stay for the next call. Returns at the end of a chunk when
  // `ctx` ends.
  void BillOutstanding(const Context& ctx, std::string_view project_id,
                       const std::vector<uint64_t>& ended = {});
  // The same for these rounds alone, which have ended, whatever their records say.
  void BillEnded(const Context& ctx, const std::vector<uint64_t>& round_ids);

  // Where the logs of the rounds that it bills lie. The rounds kept with logs elsewhere are those
  // of another engine on the same database, whose agents may still run.
  const std::string& projects_dir() const { return projects_dir_; }

  // For good: billing under way fails at the end of its chunk, and what it leaves stays for a
  // BillOutstanding after the next start.
  void Stop() const { stopping_.Cancel(); }

 private:
  Result<void> RecordTraces(const Context& ctx, const llm::Payer& payer,
                            const LoopRoundTraces& traces, int64_t failed_opens);
  void BillExpected(const Context& caller, const db::Query<model::UnbilledRound>& due,
                    std::string_view project_id);
  Result<void> BillOutstandingRound(const Context& ctx, const model::UnbilledRound& round);
  // The logs of a round that did not end.
  Result<std::set<std::string>> LogsOf(const Context& ctx, const model::UnbilledRound& round) const;
  // Returns whether the log has a line with usage. A log that cannot be opened has none, but for a
  // failure to open that may pass, which fails the round's first kOpenTries - 1 billings, of which
  // the round has `failed_opens` behind it. Also a link, what lies below one or what is not a file
  // is never read. Bills in chunks, each with how far it got, and fails when `ctx` ends. A round
  // that another biller billed whole meanwhile counts as one with usage: nothing is to be added.
  Result<bool> RecordFromSessionLog(const Context& ctx, const llm::Payer& payer,
                                    std::string_view path, int64_t failed_opens);
  Result<void> RecordEstimatedRound(const Context& ctx, const llm::Payer& payer,
                                    const LoopRoundTraces& traces);
  Result<void> RecordUnmeteredRound(const Context& ctx, const llm::Payer& payer);
  // Gives the new row, or nothing when the usage has one. `kind` names the row in errors.
  Result<std::optional<model::TokenBillingRecord>> RecordOnce(const Context& ctx,
                                                              std::string_view kind,
                                                              const BilledUsage& usage);
  // Logs a failure, after which the round is billed again, to no effect but `when_billed_`.
  void Settled(const Context& ctx, uint64_t round_id) const;
  // Counts a failure of billing the round that a log's open may pass.
  void NoteFailedOpen(const Context& ctx, uint64_t round_id, const Error& error) const;

  const db::Database db_;
  Billing& billing_;
  const std::string projects_dir_;
  const WhenBilled when_billed_;
  const Canceller stopping_;
};

}  // namespace loom::corvane::autoops
