#include "corvane/report/figures.h"

#include "base/core/number.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_run.h"
#include "corvane/model/flow.h"
#include "corvane/model/flow_request.h"
#include "corvane/model/ledger.h"
#include "corvane/model/llm_call_log.h"
#include "corvane/model/task_queue.h"

namespace loom::corvane::report {

Figures CollectFigures(const Context& ctx, const db::Database& db, const std::string& project_id,
                       Time period_start) {
  using namespace model;
  const auto count = [](const auto& query) { return query.Count().value_or(0); };
  const auto tasks = db.From<TaskQueue>(ctx).Where("project_id = ?", project_id);
  const auto agents = db.From<Agent>(ctx).Where("project_id = ?", project_id);
  const auto runs =
      db.From<AgentRun>(ctx).Where("agent_id IN (?)", agents.Select("agent_id").ToSql());
  const auto calls = db.From<LLMCallLog>(ctx).Where("project_id = ?", project_id);
  const auto ledger =
      db.From<ProjectLedger>(ctx).Where("project_id = ?", ParseUint(project_id).value_or(0));
  const db::Sql flows =
      db.From<FlowInstance>(ctx).Where("project_id = ?", project_id).Select("instance_id").ToSql();
  const auto offline = db.From<OfflineTask>(ctx).Where("instance_id IN (?)", flows);
  const auto approvals = db.From<ApprovalRequest>(ctx).Where("instance_id IN (?)", flows);

  return {
      .task_total = count(tasks),
      .task_completed = count(tasks.Where("status = ?", QueuedTaskStatus::kCompleted)),
      .task_running = count(tasks.Where("status = ?", QueuedTaskStatus::kRunning)),
      .task_failed = count(tasks.Where("status = ?", QueuedTaskStatus::kFailed)),
      .agent_count = count(agents),
      .agent_run_count = count(runs.Where("created_at >= ?", period_start)),
      .llm_call_count = count(calls.Where("created_at >= ?", period_start)),
      .revenue_total = ledger.Where("type = ?", LedgerType::kIncome).Sum("amount").value_or(0),
      .cost_total = ledger.Where("type = ?", LedgerType::kExpense).Sum("amount").value_or(0),
      .offline_tasks = count(offline.Where("status = ?", OfflineTaskStatus::kPending)),
      .pending_approvals = count(approvals.Where("status = ?", ReviewStatus::kPending)),
  };
}

}  // namespace loom::corvane::report
