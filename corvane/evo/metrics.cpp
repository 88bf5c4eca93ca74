/*
 * Reads a project's growth figures into a list of named snapshots and looks them up again. Each
 * figure carries its own availability, so one failed query leaves the rest usable, and Measured
 * turns an unavailable one into no value instead of a 0. The three task and agent queries are
 * shared with callers that need the rows themselves, and CollectMetrics lifts their filter on
 * deleted rows for its own counts.
 */
#include "corvane/evo/metrics.h"

#include "corvane/model/auto_ops_round.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/sales.h"

namespace loom::corvane::evo {
namespace {

using model::QueuedTaskStatus;

template <typename Number>
MetricSnapshot Snapshot(const char* metric, const Result<Number>& reading) {
  // A failed reading is stored as 0 but marked unavailable, which sets it apart from a true count
  // of 0.
  return {metric, static_cast<double>(reading.value_or(0)), reading.has_value()};
}

MetricSnapshot Revenue(const Project& project) {
  // Without a ledger the revenue is unavailable rather than 0, so no trigger on it is met.
  if (project.LedgerID() == 0) return {Metric::kRevenue};
  return Snapshot(Metric::kRevenue, project.Ledger(model::LedgerType::kIncome)
                                        .Where("category = ?", model::LedgerCategory::kRevenue)
                                        .Sum("amount"));
}

}  // namespace

Metrics CollectMetrics(const Project& project) {
  const auto rounds = project.Of<model::AutoOpsRound>().Unscoped();
  const auto leads =
      project.Of<model::CrmPipeline>().Unscoped().Where("stage = ?", model::CrmStage::kLead);
  return {Snapshot(Metric::kCompletedTasks, CompletedQueuedTasks(project).Unscoped().Count()),
          Revenue(project),
          Snapshot(Metric::kDocuments, project.Of<model::KnowledgeDocument>().Unscoped().Count()),
          Snapshot(Metric::kActiveAgents, ActiveAgents(project).Unscoped().Count()),
          Snapshot(Metric::kQueueLength, OpenQueuedTasks(project).Unscoped().Count()),
          Snapshot(Metric::kRoundWait, rounds.Aggregate<int64_t>("MAX(elapsed_sec)")),
          Snapshot(Metric::kLeads, leads.Count()),
          {Metric::kInquiries}};
}

std::optional<double> Measured(const Metrics& metrics, std::string_view metric) {
  const auto found = std::ranges::find(metrics, metric, &MetricSnapshot::metric);
  if (found == metrics.end() || !found->available) return std::nullopt;
  return found->value;
}

db::Query<model::TaskQueue> OpenQueuedTasks(const Project& project) {
  // A running task is still open, so it adds to the queue length and to a backlog taken from the
  // queue.
  return project.Of<model::TaskQueue>().Where("status IN (?, ?)", QueuedTaskStatus::kPending,
                                              QueuedTaskStatus::kRunning);
}

db::Query<model::TaskQueue> CompletedQueuedTasks(const Project& project) {
  return project.Of<model::TaskQueue>().Where("status = ?", QueuedTaskStatus::kCompleted);
}

db::Query<model::Agent> ActiveAgents(const Project& project) {
  return project.Of<model::Agent>().Where("status = ?", model::AgentStatus::kActive);
}

}  // namespace loom::corvane::evo
