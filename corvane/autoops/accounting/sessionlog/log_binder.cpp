/*
 * Decides which session log belongs to a round and records it as a binding row that goes from
 * active to closed. Both entry points take the round's lock first and then share
 * CandidateFallbackLog, which narrows the logs by time, bucket and ownership and picks the newest,
 * and BindFile, which writes the row. EnsureRunningRoundBinding leaves its row active;
 * BindRoundLog closes the round's rows once it has bound a log or found it bound already.
 * Ownership is read from the database on each scan, so a row written for one round takes its log
 * out of the choice for the next.
 */
#include "corvane/autoops/accounting/sessionlog/log_binder.h"

#include <algorithm>

#include "base/log/log.h"
#include "base/os/path.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::autoops {
namespace {

using model::AutoOpsRound;
using model::LogBindingStatus;
using model::TaskLogBinding;

auto BindingsOf(const db::Database& db, const Context& ctx, uint64_t round_id) {
  return db.From<TaskLogBinding>(ctx).Where("round_id = ?", round_id);
}

// Those of the base, where build tasks log unconfined, of the project's own confined build tasks
// (not those of another project, nor those of no project), and of its rounds.
std::set<std::string> ProjectBuckets(const std::string& base, std::string_view project_id) {
  std::set<std::string> buckets{agent::SessionLogSlug(base),
                                agent::BuildTaskSessionBucket(base, project_id)};
  // For a project id that yields no code directory, the set holds just the two buckets above.
  if (const auto dir = tools::WorkDirs(base).TaskCodeDir(project_id)) {
    buckets.insert(agent::SessionLogSlug(*dir));
  }
  return buckets;
}

}  // namespace

LogBinder::LogBinder(db::Database db, std::string projects_dir, std::string work_dir_base)
    : db_(std::move(db)),
      projects_dir_(std::move(projects_dir)),
      work_dir_base_(std::move(work_dir_base)) {}

Result<void> LogBinder::BindRoundLog(const Context& ctx, const RoundRef& round,
                                     std::string_view detected_path) {
  if (round.round_id == 0) return {};
  // Held until the call returns: BindFile looks for a row and then inserts one, and two calls for
  // the same round could otherwise both find none and both insert.
  const auto hold = TRY(rounds_.Lock(ctx, std::to_string(round.round_id)));
  const auto bound = ScanAndBind(ctx, round, detected_path);
  if (bound) return FinalizeRound(ctx, round.round_id);
  // Only the lack of a log becomes success. Other failures, such as a failed query, go back to the
  // caller, and no row is closed.
  if (!IsNoSessionLog(bound.error())) return bound;
  log::Debug(
      "no attributable kestrix session log for this round (skipped, not bound by guess)",
      {{"project_id", round.project_id}, {"round_id", round.round_id}, {"error", bound.error()}});
  return {};
}

Result<void> LogBinder::EnsureRunningRoundBinding(const Context& ctx, const RoundRef& round) {
  if (round.round_id == 0) return {};
  const auto hold = TRY(rounds_.Lock(ctx, std::to_string(round.round_id)));
  // A row of any status is enough, so calls repeated while the round runs neither scan again nor
  // move on to a newer log.
  if (TRY(BindingsOf(db_, ctx, round.round_id).Exists(), "count bindings for running round {}",
          round.round_id)) {
    return {};
  }
  // Unlike in BindRoundLog, a missing log leaves here as an error, which the caller tells from a
  // real failure with IsNoSessionLog.
  const std::string path = TRY(CandidateFallbackLog(ctx, round));
  TRY(BindFile(ctx, round, path));
  log::Info("运行中轮次提前建立日志绑定（轮末照旧收尾 closed）",
            {{"project_id", round.project_id},
             {"round_id", round.round_id},
             {"file", os::BaseName(path)},
             {"attribution", "running_round_scan"}});
  return {};
}

Result<void> LogBinder::ScanAndBind(const Context& ctx, const RoundRef& round,
                                    std::string_view path) {
  // An empty path cleans to ".", so this branch is for a log that the runner named. It is taken as
  // given, with no check of its time, bucket or owner; those apply to the scan below.
  if (const std::string clean = os::CleanPath(path); clean != ".") {
    return BindFile(ctx, round, clean);
  }
  const std::string found = TRY(CandidateFallbackLog(ctx, round));
  log::Warn(
      "round session log missing, bound by tightened fallback (predicates: same-project bucket + "
      "round time window + unowned path)",
      {{"project_id", round.project_id},
       {"round_id", round.round_id},
       {"file", os::BaseName(found)},
       {"attribution", "fallback_scan"}});
  return BindFile(ctx, round, found);
}

Result<void> LogBinder::BindFile(const Context& ctx, const RoundRef& round, std::string_view path) {
  // A path already bound to the round is left as it is, so that BindRoundLog can name the log that
  // EnsureRunningRoundBinding bound earlier without adding a second row.
  if (BindingsOf(db_, ctx, round.round_id).Where("source_path = ?", path).Exists().value_or(false))
    return {};
  TaskLogBinding binding{.project_id = round.project_id,
                         .round_id = round.round_id,
                         .task_id = round.task_id,
                         .source_path = std::string(path),
                         .file_name = os::BaseName(path),
                         .status = LogBindingStatus::kActive};
  TRY(db_.Create(ctx, binding), "create task log binding");
  log::Info("log binding created", {{"file", binding.file_name}, {"round_id", round.round_id}});
  return {};
}

// Touches active rows alone, so a second call changes nothing. If several paths are bound to the
// round, they close together.
Result<void> LogBinder::FinalizeRound(const Context& ctx, uint64_t round_id) {
  TRY(BindingsOf(db_, ctx, round_id)
          .Where("status = ?", LogBindingStatus::kActive)
          .Update({{"status", LogBindingStatus::kClosed}}));
  return {};
}

Result<std::string> LogBinder::CandidateFallbackLog(const Context& ctx,
                                                    const RoundRef& round) const {
  const auto row = TRY(db_.From<AutoOpsRound>(ctx).WhereID(round.round_id).First(),
                       "load round {} for fallback binding", round.round_id);
  // A round with no start time is dated by the creation of its row. With neither, nothing could
  // rule out old logs, so no candidate is offered.
  const Time began = row.start_time.IsZero() ? row.created_at : row.start_time;
  if (began.IsZero()) return Error(kErrNoRoundSessionCandidate);

  auto logs = ProjectLogsSince(round.project_id, began);
  if (logs.empty()) return Error(kErrNoRoundSessionCandidate);
  std::vector<std::string> paths;
  // The cleaned path is also written back into `logs`, because the owned paths are matched with
  // file.path as plain strings below.
  for (auto& file : logs) paths.push_back(file.path = os::CleanPath(file.path));

  const auto owned = TRY(OwnedPaths(ctx, round.round_id, paths));
  std::erase_if(logs, [&](const auto& file) { return owned.contains(file.path); });
  if (logs.empty()) return Error(kErrNoRoundSessionCandidate);
  // The checks above leave at least one log here, which the dereference needs. Of logs with equal
  // times, the first one listed wins.
  return std::ranges::max_element(logs, {}, &agent::SessionLogFile::mod_time)->path;
}

std::vector<agent::SessionLogFile> LogBinder::ProjectLogsSince(std::string_view project_id,
                                                               Time since) const {
  auto logs = agent::CollectSessionLogs(projects_dir_);
  // A log last changed before the round began cannot hold its output; one changed at that very
  // moment is kept.
  std::erase_if(logs, [&](const auto& file) { return file.mod_time < since; });
  if (!work_dir_base_.empty()) {
    const auto buckets = ProjectBuckets(work_dir_base_, project_id);
    std::erase_if(logs, [&](const auto& file) { return !buckets.contains(file.bucket); });
  }
  return logs;
}

// A path is owned if a binding row of any round has it, this round included, or if another round
// names it in log_path. The round's own log_path is exempt, so that a log named there can still be
// bound to it.
Result<std::set<std::string>> LogBinder::OwnedPaths(const Context& ctx, uint64_t round_id,
                                                    const std::vector<std::string>& paths) const {
  const auto bound = TRY(db_.From<TaskLogBinding>(ctx)
                             .Where("source_path IN ?", paths)
                             .Pluck<std::string>("source_path"),
                         "query bound session paths");
  const auto named = TRY(db_.From<AutoOpsRound>(ctx)
                             .Where("id <> ? AND log_path IN ?", round_id, paths)
                             .Pluck<std::string>("log_path"),
                         "query round-owned session paths");
  std::set<std::string> owned(bound.begin(), bound.end());
  owned.insert(named.begin(), named.end());
  return owned;
}

}  // namespace loom::corvane::autoops
