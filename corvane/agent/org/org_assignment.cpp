// OrgManager: how workers have performed, and who should therefore get a task.
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/agent/org/org_manager.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::agent {
namespace {

using model::Agent, model::AgentPerformance, model::AgentType;

// AssignTask judges a worker by this many of its newest records, so older work stops counting.
constexpr int64_t kRecordsPerCandidate = 30;
constexpr int64_t kDefaultRecordsPerSummary = 100;
// Stored in place of an empty rework reason. Rows already written hold this word, so changing it
// would make GetPerformanceSummary count them as reworked.
constexpr std::string_view kNoRework = "none";

// Empty for an unknown task type.
std::vector<std::string> CandidateRoles(std::string_view task_type) {
  // Part of the list for every known task type. The order within a list gives no preference,
  // because Candidates matches the roles with IN and sorts by row id.
  constexpr auto kGeneralist = "general_executor";
  if (IsOneOf(task_type, {"qa", "test"})) return {"test_expert", kGeneralist};
  if (IsOneOf(task_type, {"audit", "review"})) return {"test_expert", "data_analyst", kGeneralist};
  if (IsOneOf(task_type, {"build", "coding", "development"})) {
    return {"fullstack_dev", "devops_expert", kGeneralist};
  }
  if (IsOneOf(task_type, {"market", "marketing"})) {
    return {"marketing_expert", "copywriter", kGeneralist};
  }
  if (IsOneOf(task_type, {"content", "design"})) {
    return {"copywriter", "design_expert", "seo_expert", kGeneralist};
  }
  if (IsOneOf(task_type, {"general", "execution"})) return {kGeneralist};
  if (IsOneOf(task_type, {"service", "customer"})) return {"customer_service", kGeneralist};
  if (task_type == "finance") return {"data_analyst", kGeneralist};
  return {};
}

// An empty project_id is accepted and means the manager's own project; any other must equal it.
// The type is checked first, so a worker gets the validation error whatever project was named.
Result<void> RequireManagerOf(const Agent& manager, std::string_view project_id) {
  if (manager.type != AgentType::kManager) {
    return AppErrorf(kErrValidation, "agent {} is not a manager", manager.agent_id);
  }
  if (project_id.empty() || project_id == manager.project_id) return {};
  return AppErrorf(kErrForbidden, "manager {} belongs to project {}, not project {}",
                   manager.agent_id, manager.project_id, project_id);
}

// Never empty; oldest first.
Result<std::vector<Agent>> Candidates(const Context& ctx, const db::Database& db,
                                      std::string_view project_id, std::string_view task_type) {
  const auto roles = CandidateRoles(task_type);
  if (roles.empty()) {
    return AppErrorf(kErrValidation, "no matching role for task_type={}", Echoed(task_type));
  }
  const auto workers =
      db.From<Agent>(ctx).Where("project_id = ? AND type = ? AND status = ? AND role IN ?",
                                project_id, AgentType::kWorker, model::AgentStatus::kActive, roles);
  // The order decides ties in AssignTask, which keeps the first of several equal scores.
  auto candidates = TRY(workers.Order("id").Find(), "query candidates");
  if (!candidates.empty()) return candidates;
  return AppErrorf(kErrValidation, "no available worker agent with roles {} in project {}",
                   FormatList(roles), project_id);
}

// Only builds the query: one caller fetches the rows, the other embeds it as a subquery. The id
// settles records created at the same moment, so the limit cuts at a definite place.
db::Query<AgentPerformance> LatestRecords(const Context& ctx, const db::Database& db,
                                          std::string_view agent_id, int64_t count) {
  const auto records = db.From<AgentPerformance>(ctx).Where("agent_id = ?", agent_id);
  return records.Order("created_at DESC, id DESC").Limit(count);
}

}  // namespace

// Picks the active worker with a matching role and the highest recent mean quality, at the cost of
// one query per candidate. The choice is only returned; nothing is stored here.
Result<AssignmentResult> OrgManager::AssignTask(const Context& ctx,
                                                const AssignTaskInput& input) const {
  if (input.manager_id.empty()) return AppError(kErrValidation, "manager_id is required");
  const Error missing = AppErrorf(kErrNotFound, "manager agent not found: {}", input.manager_id);
  const Agent manager = TRY(AgentRow(ctx, input.manager_id).FirstOr(missing));
  TRY(RequireManagerOf(manager, input.project_id));
  // Uses the manager's project, not the input's, which may be empty.
  const auto candidates = TRY(Candidates(ctx, db_, manager.project_id, input.task_type));

  // Valid because Candidates never returns an empty list. The pointer refers into candidates,
  // which must therefore outlive it unchanged.
  const Agent* best = &candidates.front();
  // Below the 0 that a worker without records scores, so the first such worker is still taken and
  // the reason reports 0.0 rather than -1.
  double best_score = -1;
  for (const Agent& candidate : candidates) {
    const double score = AvgQualityScore(ctx, candidate.agent_id, kRecordsPerCandidate);
    // Equal scores keep the earlier candidate: with 80, 92 and 92 the second one wins.
    if (score <= best_score) continue;
    best = &candidate;
    best_score = score;
  }
  return AssignmentResult{
      .task_id = input.task_id,
      .assigned_agent = best->agent_id,
      .assignment_path = fmt::format("{}({}) -> {}({})", manager.name, manager.agent_id, best->name,
                                     best->agent_id),
      .reason = fmt::format("task_type={} matched role={}; selected by top quality score={:.1f}",
                            input.task_type, best->role, best_score)};
}

Result<void> OrgManager::RecordPerformance(const Context& ctx, std::string_view project_id,
                                           const PerformanceInput& input) const {
  // An empty rework reason becomes kNoRework here, so the stored text always says something.
  const AgentPerformance record{.agent_id = input.agent_id,
                                .task_id = input.task_id,
                                .assignment_path = input.assignment_path,
                                .quality_score = input.quality_score,
                                .duration = input.duration,
                                .rework_reason = FirstNonEmpty({input.rework_reason, kNoRework}),
                                .user_feedback = input.user_feedback,
                                .user_rating = input.user_rating};
  // The size in bytes of the texts that the row will hold; the numeric fields are left out.
  const uint64_t kept = record.agent_id.size() + record.task_id.size() +
                        record.assignment_path.size() + record.rework_reason.size() +
                        record.user_feedback.size();
  return rows_.Keep(ctx, project_id, kept, [&]() -> Result<void> {
    // Each call inserts a fresh copy, so nothing that Create fills in reaches record.
    AgentPerformance row = record;
    return db_.Create(ctx, row);
  });
}

// Summarises the newest records only, so total_tasks is at most `recent` and counts records, not
// distinct tasks. An agent without records, or an unknown one, gets a summary of zeros and no
// error.
Result<PerformanceSummary> OrgManager::GetPerformanceSummary(const Context& ctx,
                                                             std::string_view agent_id,
                                                             int64_t recent) const {
  if (recent <= 0) recent = kDefaultRecordsPerSummary;
  const auto records = TRY(LatestRecords(ctx, db_, agent_id, recent).Find());
  PerformanceSummary summary{.agent_id = std::string(agent_id), .total_tasks = std::ssize(records)};
  // The means below divide by the number of records, which must not be zero.
  if (records.empty()) return summary;

  double score_sum = 0;
  double reworked = 0;
  for (const AgentPerformance& record : records) {
    score_sum += record.quality_score;
    if (record.rework_reason.empty() || record.rework_reason == kNoRework) continue;
    ++reworked;
    // Keyed by the exact text, and every distinct reason is kept, not just the most frequent.
    ++summary.top_rework_reasons[record.rework_reason];
  }
  summary.avg_score = score_sum / static_cast<double>(records.size());
  // A fraction from 0 to 1: one reworked record of four gives 0.25.
  summary.rework_rate = reworked / static_cast<double>(records.size());
  return summary;
}

// The subquery applies the limit before the mean is taken; a limit beside AVG would act on the
// single result row and average the whole history. AVG over no rows is NULL, which COALESCE turns
// into 0.
double OrgManager::AvgQualityScore(const Context& ctx, std::string_view agent_id,
                                   int64_t recent) const {
  const auto mean =
      db_.ScanOne<double>(ctx, "SELECT COALESCE(AVG(quality_score), 0) FROM (?) AS recent",
                          LatestRecords(ctx, db_, agent_id, recent).ToSql());
  log::WarnIfFailed(mean, "avgQualityScore：Scan 平均质量分失败，将返回 0",
                    {{"agent_id", agent_id}});
  // A failed read scores 0 like an agent without records, so AssignTask carries on with the other
  // candidates.
  return mean.value_or(0);
}

}  // namespace loom::corvane::agent
