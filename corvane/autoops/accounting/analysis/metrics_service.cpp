/*
 * Computes a project's health figures straight from its rows at each call and stores nothing. Each
 * figure has its own function, and the first that fails ends Collect, so a snapshot is never
 * partly filled. Only the knowledge growth is bound to a window; the others take rows of any age.
 */
#include "corvane/autoops/accounting/analysis/metrics_service.h"

#include "corvane/autoops/accounting/spend.h"
#include "corvane/autoops/project_rows.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/org_document.h"

namespace loom::corvane::autoops {
namespace {

constexpr Duration kGrowthWindow = 30 * 24h;

Result<double> QualityScore(const ProjectRows& rows) {
  return TRY(rows.Of<model::AcceptanceRecord>().Aggregate<double>("AVG(score)"), "quality score");
}

// Interpolated between the two nearest ranks.
Result<double> CustomerResponseP95(const ProjectRows& rows) {
  // The filter leaves out nodes that nobody has handled yet. For two nodes handled after 10 and 20
  // seconds the result is 10 + 0.95 * 10 = 19.5.
  return TRY(rows.Of<model::HumanTaskNode>()
                 .Where("handled_at > ?", Time())
                 .Aggregate<double>("percentile_cont(0.95) WITHIN GROUP "
                                    "(ORDER BY EXTRACT(EPOCH FROM handled_at - created_at))"),
             "customer response p95");
}

Result<double> HumanParticipationRate(const ProjectRows& rows) {
  // Deleted tasks stay in the total.
  const int64_t total =
      TRY(rows.Of<model::AutoOpsTask>().Unscoped().Count(), "human participation total");
  // A task with several nodes counts once, and nodes without a task are left out. One such task
  // among 4 gives 25.
  const int64_t involved = TRY(rows.Of<model::HumanTaskNode>()
                                   .Where("task_id != ''")
                                   .Aggregate<int64_t>("COUNT(DISTINCT task_id)"),
                               "human participation nodes");
  return Ratio(involved, total) * 100;
}

Result<int64_t> KnowledgeGrowth(const ProjectRows& rows, Time since) {
  // Generic because each of the queries below has a type of its own.
  const auto added = [&](const auto& query) {
    return query.Where("created_at >= ?", since).Count();
  };
  const int64_t documents =
      TRY(added(rows.Of<model::KnowledgeDocument>()), "knowledge growth docs");
  const int64_t cases = TRY(added(rows.Of<model::CaseStudy>()), "knowledge growth cases");
  const int64_t procedures =
      TRY(added(rows.Of<model::OrgDocument>().Where("type = ?", model::OrgDocumentType::kSop)),
          "knowledge growth sops");
  return documents + cases + procedures;
}

}  // namespace

Result<MetricsSnapshot> MetricsService::Collect(const Context& ctx,
                                                std::string_view project_id) const {
  const ProjectRows rows{ctx, db_, project_id};
  // Braces evaluate from left to right, so the queries run in this order. The values are matched
  // to the fields by position, and as the first three are all doubles, a swap would still compile.
  return MetricsSnapshot{TRY(QualityScore(rows)), TRY(CustomerResponseP95(rows)),
                         TRY(HumanParticipationRate(rows)),
                         TRY(KnowledgeGrowth(rows, db_.Now() - kGrowthWindow))};
}

}  // namespace loom::corvane::autoops
