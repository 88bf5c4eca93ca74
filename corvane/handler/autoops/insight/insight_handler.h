#pragma once

#include "corvane/autoops/accounting/analysis/analyzer.h"
#include "corvane/autoops/accounting/analysis/metrics_service.h"
#include "corvane/autoops/accounting/billing.h"
#include "corvane/autoops/accounting/objectives/objective_manager.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/llm/embedding/embedding_usage.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::handler {

// Who counts, over all projects since the engine started, the usage that was billed amiss.
struct UsageCounters {
  const llm::Gateway& gateway;
  const llm::EmbeddingUsage& embeddings;
  const autoops::Billing& billing;
};

// What a project is for and how it is doing: objectives, the daily report and metrics.
class InsightHandler {
 public:
  InsightHandler(db::Database db, const autoops::ObjectiveManager& objectives,
                 const autoops::Analyzer& analyzer, const autoops::MetricsService& metrics,
                 UsageCounters counters)
      : db_(std::move(db)),
        objectives_(objectives),
        analyzer_(analyzer),
        metrics_(metrics),
        counters_(counters) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> ListObjectives(Request& request);
  Result<Reply> UpsertObjective(Request& request);
  Result<Reply> GetDailyReport(Request& request);
  Result<Reply> GetMetrics(Request& request);

  const db::Database db_;
  const autoops::ObjectiveManager& objectives_;
  const autoops::Analyzer& analyzer_;
  const autoops::MetricsService& metrics_;
  const UsageCounters counters_;
};

}  // namespace loom::corvane::handler
