#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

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

// Bills a round that has ended, also when `ctx` has. Every row is written once for a project and a
// log reference, so a round may be billed again and a later round may read the same session log.
// A payer without a project is billed nothing. Thread-safe; billers of one project, in this
// process or another, take turns.
//
// A round that is expected is kept in `unbilled_rounds`, with where its logs will lie, until its
// bills are written, so that a failure of the database while it runs or is billed, or a crash,
// loses none of its usage: BillOutstanding bills it later.
class RoundBilling {
 public:
  // The logs read are those that lie below `projects_dir`, the coding agent's.
  RoundBilling(db::Database db, Billing& billing, std::string projects_dir)
      : db_(std::move(db)), billing_(billing), projects_dir_(std::move(projects_dir)) {}

  // Before the coding agent starts, which it must not where this fails. Round 0, a round without
  // its record, cannot be kept.
  Result<void> ExpectRound(const Context& ctx, const llm::Payer& payer,
                           const agent::SessionLogPlace& place);

  // One row for each line of the session log that reports usage, all or none. Without such a line,
  // one estimated row; with nothing to estimate from, one unmetered row of cost 0. When this
  // fails, an expected round keeps the traces for BillOutstanding.
  Result<void> RecordLoopRoundUsage(const Context& ctx, const llm::Payer& payer,
                                    const LoopRoundTraces& traces);

  // For a run of the in-process agent engine, whose `input` includes the tokens read from the
  // cache. A negative count is kErrNegativeTokenUsage. Such rounds are not expected: without a
  // session log, there is nothing to bill again.
  Result<void> RecordAgentRoundUsage(const Context& ctx, const llm::Payer& payer,
                                     TokenCounts tokens);

  // Bills the expected rounds that no longer run and whose logs lie below its projects directory,
  // of one project or, for an empty id, of all: those that ended by their traces; those that did
  // not, by the logs of their place that changed since they started and those bound to them, or as
  // unmetered where none holds usage. Failures, also a log that is there and cannot be read (but
  // for a link or what is not a file, which are passed over), are logged, and the rounds stay for
  // the next call.
  void BillOutstanding(const Context& ctx, std::string_view project_id);

 private:
  Result<void> RecordTraces(const Context& ctx, const llm::Payer& payer,
                            const LoopRoundTraces& traces);
  Result<void> BillOutstandingRound(const Context& ctx, const model::UnbilledRound& round);
  // The logs of a round that did not end.
  Result<std::set<std::string>> LogsOf(const Context& ctx, const model::UnbilledRound& round) const;
  // Returns whether the log has a line with usage. A log that cannot be opened has none, or, where
  // it `must_be_read`, fails unless it is gone, lies outside the projects directory, or is a link,
  // lies below one or is not a file, which is never read.
  Result<bool> RecordFromSessionLog(const Context& ctx, const llm::Payer& payer,
                                    std::string_view path, bool must_be_read = false);
  Result<void> RecordEstimatedRound(const Context& ctx, const llm::Payer& payer,
                                    const LoopRoundTraces& traces);
  Result<void> RecordUnmeteredRound(const Context& ctx, const llm::Payer& payer);
  // Gives the new row, or nothing when the usage has one. `kind` names the row in errors.
  Result<std::optional<model::TokenBillingRecord>> RecordOnce(const Context& ctx,
                                                              std::string_view kind,
                                                              const BilledUsage& usage);
  // Logs a failure, after which the round is billed again, to no effect.
  void Settled(const Context& ctx, uint64_t round_id) const;

  const db::Database db_;
  Billing& billing_;
  const std::string projects_dir_;
};

}  // namespace loom::corvane::autoops
