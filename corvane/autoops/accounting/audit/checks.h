// The checks of an internal audit. Each gives one finding or none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/core/time.h"
#include "base/json/json.h"

namespace loom::corvane::autoops {

struct AuditFinding {
  std::string category;
  std::string title;
  std::string detail;
  std::string severity;  // "critical", "high", "medium" or "low".
  std::string evidence;
  std::string recommendation;
  std::string status = "open";
};
JSON_FIELDS(AuditFinding, category, title, detail, severity, evidence, recommendation, status);

struct TokenDailyUsage {
  std::string date;
  double total_cost = 0;
};
JSON_FIELDS(TokenDailyUsage, date, total_cost);

// How the rounds of one task went. The task stands for the role that works on it.
struct RolePerformanceStats {
  std::string role_id;
  double success_rate = 0;
  int64_t round_count = 0;  // At least 1.
  Time last_active_at;
};
JSON_FIELDS(RolePerformanceStats, role_id, success_rate, round_count, last_active_at);

// Reasons of rounds that speak of escalation, drift or a high autonomy level.
std::optional<AuditFinding> CheckPermissionDrift(std::span<const std::string> reasons);

// Days that cost more than `factor` times the mean.
std::optional<AuditFinding> CheckTokenAnomaly(std::span<const TokenDailyUsage> days, double factor);

// Reasons of rounds that speak of a blocked or unauthorised call.
std::optional<AuditFinding> CheckUnauthorizedCalls(std::span<const std::string> reasons);

// Roles that succeed far less often than the mean, or have been idle for over a week.
std::optional<AuditFinding> CheckRoleRegression(std::span<const RolePerformanceStats> roles,
                                                Time now);

}  // namespace loom::corvane::autoops
