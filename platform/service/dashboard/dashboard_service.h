#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/db/database.h"
#include "base/json/fields.h"

namespace loom::platform::service {

// A line of a project's provisioning log.
struct ActivityItem {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string project_name;
  std::string action;
  std::string description;
  Time created_at;
};
JSON_FIELDS(ActivityItem, id, project_id, project_name, action, description, created_at);

struct DashboardData {
  int64_t project_count = 0;
  std::map<std::string, int64_t> projects_by_status;
  double budget_used = 0;
  double budget_total = 0;
  int64_t active_tasks = 0;  // Projects that are running or being provisioned.
  int64_t agent_runs = 0;    // Lines of their provisioning logs.
  std::vector<ActivityItem> recent_activity;
};
JSON_FIELDS(DashboardData, project_count, projects_by_status, budget_used, budget_total,
            active_tasks, agent_runs, recent_activity);

// Sums up the projects of the companies that a user owns or is an active member of. Thread-safe.
class DashboardService {
 public:
  explicit DashboardService(db::Database db) : db_(std::move(db)) {}

  Result<DashboardData> GetDashboard(const Context& ctx, uint64_t user_id) const;

 private:
  db::Database db_;
};

}  // namespace loom::platform::service
