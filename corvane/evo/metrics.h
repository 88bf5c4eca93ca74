// The figures by which a project's growth is measured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/evo/project.h"
#include "corvane/model/agent.h"
#include "corvane/model/task_queue.h"

namespace loom::corvane::evo {

struct Metric {
  static constexpr auto kCompletedTasks = "task_completed_count";
  static constexpr auto kRevenue = "revenue";
  static constexpr auto kDocuments = "knowledge_doc_count";
  static constexpr auto kActiveAgents = "active_agent_count";
  static constexpr auto kQueueLength = "task_queue_length";
  static constexpr auto kRoundWait = "round_wait_seconds";
  static constexpr auto kLeads = "crm_lead_count";
  static constexpr auto kInquiries = "customer_inquiry_count";  // Nothing measures it.
};

struct MetricSnapshot {
  std::string metric;
  double value = 0;
  bool available = false;
};
JSON_FIELDS(MetricSnapshot, metric, value, available);

using Metrics = std::vector<MetricSnapshot>;
// From a metric to the least value that meets it.
using Thresholds = std::map<std::string, double>;

// Every Metric, over the rows as they stand: those marked deleted count too. A query that fails
// makes only its own metric unavailable.
Metrics CollectMetrics(const Project& project);
// Nothing for a metric that is unknown or unavailable.
std::optional<double> Measured(const Metrics& metrics, std::string_view metric);

db::Query<model::TaskQueue> OpenQueuedTasks(const Project& project);
db::Query<model::TaskQueue> CompletedQueuedTasks(const Project& project);
db::Query<model::Agent> ActiveAgents(const Project& project);

}  // namespace loom::corvane::evo
