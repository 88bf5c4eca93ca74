#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/task/keyed_mutex.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/autoops/accounting/sessionlog/log_event.h"
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::autoops {

inline constexpr Sentinel kErrNoRoundSessionCandidate{
    "no attributable kestrix session log candidate for this round"};

// Whether the failure only says that the round has no session log, or none yet.
inline bool IsNoSessionLog(const Error& error) {
  return error.Is(kErrNoRoundSessionCandidate) || error.Is(agent::kErrNoSessionLog);
}

// Ties the rounds of the coding agent to the session logs that they wrote. Where the runner found
// no log, it takes the newest one of the project's buckets that changed since the round began and
// that no round owns; it never binds by guess beyond that. Round 0 is never bound. Thread-safe.
class LogBinder {
 public:
  // With an empty `work_dir_base`, every bucket of `projects_dir` counts as the project's.
  LogBinder(db::Database db, std::string projects_dir, std::string work_dir_base);

  // After the round: binds `detected_path`, which may be empty, and closes the round's bindings.
  // Finding no log is no failure, and closes nothing.
  Result<void> BindRoundLog(const Context& ctx, const RoundRef& round,
                            std::string_view detected_path);

  // While the round runs: binds a log unless it has one. See IsNoSessionLog for "not yet".
  Result<void> EnsureRunningRoundBinding(const Context& ctx, const RoundRef& round);

  // Where the logs that it binds lie.
  const std::string& projects_dir() const { return projects_dir_; }

 private:
  Result<void> ScanAndBind(const Context& ctx, const RoundRef& round, std::string_view path);
  Result<void> BindFile(const Context& ctx, const RoundRef& round, std::string_view path);
  Result<void> FinalizeRound(const Context& ctx, uint64_t round_id);

  Result<std::string> CandidateFallbackLog(const Context& ctx, const RoundRef& round) const;
  std::vector<agent::SessionLogFile> ProjectLogsSince(std::string_view project_id,
                                                      Time since) const;
  Result<std::set<std::string>> OwnedPaths(const Context& ctx, uint64_t round_id,
                                           const std::vector<std::string>& paths) const;

  const db::Database db_;
  const std::string projects_dir_;
  const std::string work_dir_base_;
  KeyedMutex rounds_;  // The table has no unique key over round and path.
};

}  // namespace loom::corvane::autoops
