/*
 * Files done reports by project and round in a bounded in-memory queue, and leaves a trace of each
 * on the round's row. Signal completes the report, files it and then writes the trace, while Peek
 * hands out a copy. The mutex guards the queue alone and is not held during database calls.
 */
#include "corvane/autoops/done_signal_store.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/autoops/finished_marker.h"
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::autoops {
namespace {

// The predicate keeps a view of the project id, not a copy, so it must not outlive the caller's
// text.
auto OfRound(std::string_view project_id, uint64_t round_id) {
  return [=](const DoneReport& report) {
    return report.round_id == round_id && report.project_id == project_id;
  };
}

}  // namespace

Result<void> DoneSignalStore::Signal(const Context& ctx, DoneReport& report) {
  if (report.project_id.empty() || report.round_id == 0) {
    return Errorf("done signal: 无轮次归因（project_id={} round_id={}）", Quote(report.project_id),
                  report.round_id);
  }
  // Marker, time and task are settled before File, because the stored copy and the trace both take
  // them from `report`. The caller's object changes with them.
  if (report.marker.empty()) report.marker = kTaskFinishedMarker;
  if (report.at.IsZero()) report.at = db_.Now();
  report.task_id = AuthoritativeTaskID(ctx, report);
  File(report);

  const auto traced = db_.From<model::AutoOpsRound>(ctx)
                          .WhereID(report.round_id)
                          .Update({{"reason", report.ReasonLine()}});
  if (!traced) {
    log::Error("done report reason 落库失败（申报已生效，轮次收口口径仍会在步骤 6.5/8 落库）",
               {{"project_id", report.project_id},
                {"round_id", report.round_id},
                {"error", traced.error()}});
    return traced.error();
  }
  log::Info("report_task_done: 收口申报已入账（只申报，不改任务状态；是否 finished 由独立验收判）",
            {{"project_id", report.project_id},
             {"round_id", report.round_id},
             {"task_id", report.task_id},
             {"agent_id", report.agent_id},
             {"items", report.items.size()},
             {"artifacts", report.artifacts.size()}});
  return {};
}

std::optional<DoneReport> DoneSignalStore::Peek(std::string_view project_id,
                                                uint64_t round_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(reports_, OfRound(project_id, round_id));
  if (found == reports_.end()) return std::nullopt;
  return *found;
}

std::string DoneSignalStore::AuthoritativeTaskID(const Context& ctx,
                                                 const DoneReport& report) const {
  const auto round = db_.From<model::AutoOpsRound>(ctx).WhereID(report.round_id).FirstOrNone();
  log::WarnIfFailed(round, "done report: 读取轮表 task_id 失败（申报沿用自报 task_id，取证降级）",
                    {{"round_id", report.round_id}});
  // A failed read and a missing row both end up blank here, as does a row without a task; the
  // agent's own task id then stands.
  std::string recorded = round && *round ? Trim((*round)->task_id) : "";
  if (recorded.empty()) return report.task_id;
  // Only a real contradiction is logged: a declared "T-2" against a recorded "T-1" warns and gives
  // "T-1", while a blank one is filled in silently.
  if (!report.task_id.empty() && report.task_id != recorded) {
    log::Warn("done report: LLM 自报 task_id 与轮表不符，已按轮表覆盖（自报值不可信）",
              {{"round_id", report.round_id},
               {"declared_task_id", CutChars(report.task_id, 64)},
               {"db_task_id", recorded}});
  }
  return recorded;
}

void DoneSignalStore::File(const DoneReport& report) {
  const std::lock_guard lock(mutex_);
  const auto earlier = std::ranges::find_if(reports_, OfRound(report.project_id, report.round_id));
  // A replacement keeps its place in the queue and comes before the capacity check, so filing a
  // round again neither evicts another nor makes this one newer.
  if (earlier != reports_.end()) {
    *earlier = report;
    return;
  }
  if (reports_.size() == kCapacity) {
    // This refers into the queue, so the log line must come before the pop.
    const DoneReport& oldest = reports_.front();
    log::Warn("done report ledger overflow, oldest entry evicted（取证降级，判定不受影响）",
              {{"key", fmt::format("{}|{}", oldest.project_id, oldest.round_id)}});
    reports_.pop_front();
  }
  reports_.push_back(report);
}

}  // namespace loom::corvane::autoops
