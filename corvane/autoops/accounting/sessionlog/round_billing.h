#pragma once

#include <string_view>

#include "base/db/database.h"
#include "corvane/autoops/accounting/billing.h"

namespace loom::corvane::autoops {

// What a round of the coding agent left behind. The texts serve only for an estimate.
struct LoopRoundTraces {
  std::string_view session_log;  // A path; empty when none was found.
  std::string_view prompt;
  std::string_view output;
};

// Bills a round that has ended, also when `ctx` has. Every row is written once for a project and a
// log reference, so a round may be billed again and a later round may read the same session log.
// A payer without a project is billed nothing. Thread-safe, but one project's rounds must be billed
// one after another.
class RoundBilling {
 public:
  RoundBilling(db::Database db, Billing& billing) : db_(std::move(db)), billing_(billing) {}

  // One row for each line of the session log that reports usage, all or none. Without such a line,
  // one estimated row; with nothing to estimate from, one unmetered row of cost 0.
  Result<void> RecordLoopRoundUsage(const Context& ctx, const llm::Payer& payer,
                                    const LoopRoundTraces& traces);

  // For a run of the in-process agent engine, whose `input` includes the tokens read from the
  // cache. A negative count is kErrNegativeTokenUsage.
  Result<void> RecordAgentRoundUsage(const Context& ctx, const llm::Payer& payer,
                                     TokenCounts tokens);

 private:
  // Returns whether the log has a line with usage.
  Result<bool> RecordFromSessionLog(const Context& ctx, const llm::Payer& payer,
                                    std::string_view path);
  Result<void> RecordEstimatedRound(const Context& ctx, const llm::Payer& payer,
                                    const LoopRoundTraces& traces);
  Result<void> RecordUnmeteredRound(const Context& ctx, const llm::Payer& payer);
  // Gives the new row, or nothing when the usage has one. `kind` names the row in errors.
  Result<std::optional<model::TokenBillingRecord>> RecordOnce(const Context& ctx,
                                                              std::string_view kind,
                                                              const BilledUsage& usage);

  const db::Database db_;
  Billing& billing_;
};

}  // namespace loom::corvane::autoops
