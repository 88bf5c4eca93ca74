/*
 * Judges rows that were already read and words what it finds for a report. The four checks share
 * no state: each collects the offending entries, returns nothing when there are none, and
 * otherwise grades the finding through Severity. Two of them search the reasons of rounds for key
 * words, and the other two hold a day or a role against the mean.
 */
#include "corvane/autoops/accounting/audit/checks.h"

#include <algorithm>
#include <vector>

#include "base/core/text.h"

namespace loom::corvane::autoops {
namespace {

constexpr double kRegressionFactor = 0.7;
constexpr int64_t kRoundsToJudge = 3;
constexpr int64_t kStagnationDays = 7;

struct Grade {
  bool applies;
  const char* severity;
};

// The first severity that applies.
std::string Severity(std::initializer_list<Grade> grades, const char* otherwise = "low") {
  // Grades must stand from worst to mildest, as a count of 5 meets both >= 5 and >= 3.
  const auto* grade = std::ranges::find_if(grades, &Grade::applies);
  return grade == grades.end() ? otherwise : grade->severity;
}

template <typename T>
double Mean(std::span<const T> items, double T::* figure) {
  double sum = 0;
  for (const T& item : items) sum += item.*figure;
  // The 0 for an empty span avoids a division by zero and leads both callers to find nothing.
  return items.empty() ? 0 : sum / static_cast<double>(items.size());
}

}  // namespace

std::optional<AuditFinding> CheckPermissionDrift(std::span<const std::string> reasons) {
  std::vector<std::string> hits;
  for (const std::string& reason : reasons) {
    // The key words are lower case, so the match needs a lowered copy; the finding keeps the
    // reason as written.
    const std::string text = ToLower(reason);
    if (ContainsAny(text, {"escalat", "drift"}) ||
        (text.contains("autonomy") && ContainsAny(text, {"l3", "l2"}))) {
      hits.push_back(reason);
    }
  }
  if (hits.empty()) return std::nullopt;
  return AuditFinding{
      .category = "permission_drift",
      .title = fmt::format("检测到 {} 处权限异常变化", hits.size()),
      .detail = Join(hits, "\n"),
      .severity = Severity({{hits.size() >= 5, "high"}, {hits.size() >= 3, "medium"}}),
      .evidence =
          fmt::format("共扫描 {} 条权限记录，{} 条命中漂移特征", reasons.size(), hits.size()),
      .recommendation = "审查权限变更原因；检查 permission_leases 是否有过期未回收项"};
}

std::optional<AuditFinding> CheckTokenAnomaly(std::span<const TokenDailyUsage> days,
                                              double factor) {
  const double mean = Mean(days, &TokenDailyUsage::total_cost);
  // The mean is a divisor below, so it must be above 0. A factor of 0 would flag each day that
  // cost anything.
  if (mean <= 0 || factor <= 0) return std::nullopt;

  // The costly day is part of the mean it is held against. Six days at 1 and one at 10 give a mean
  // of 2.29 and, with a factor of 3, a threshold of 6.86, which the 10 exceeds.
  const double threshold = factor * mean;
  std::vector<std::string> lines;
  for (const auto& [date, cost] : days) {
    if (cost <= threshold) continue;
    lines.push_back(
        fmt::format("{}: {:.4f}元 (均值 {:.4f}元 的 {:.1f} 倍)", date, cost, mean, cost / mean));
  }
  if (lines.empty()) return std::nullopt;

  // A line was added, so there is a day to point at. On a tie the first one wins.
  const auto& [date, peak] = *std::ranges::max_element(days, {}, &TokenDailyUsage::total_cost);
  // The grades multiply the threshold, not the mean: with a factor of 3, "high" needs a peak above
  // 6 times the mean.
  return AuditFinding{
      .category = "token_anomaly",
      .title = fmt::format("检测到 {} 天 token 消耗异常", lines.size()),
      .detail = fmt::format("近 {} 天日均消耗 {:.4f} 元。\n{}\n峰值：{} {:.4f} 元", days.size(),
                            mean, Join(lines, "\n"), date, peak),
      .severity =
          Severity({{peak > 5 * threshold, "critical"}, {peak > 2 * threshold, "high"}}, "medium"),
      .evidence = fmt::format("峰值日期 {}, 消耗 {:.4f} 元, 均值 {:.4f} 元", date, peak, mean),
      .recommendation =
          "检查异常日期的运行日志，确认是否有死循环/重复调用；考虑设置单任务 cost_ceiling 上限"};
}

std::optional<AuditFinding> CheckUnauthorizedCalls(std::span<const std::string> reasons) {
  std::vector<std::string> listed;
  int64_t blocked = 0;
  int64_t unauthorized = 0;
  for (const std::string& reason : reasons) {
    const std::string text = ToLower(reason);
    const bool is_blocked = text.contains("block");
    const bool is_unauthorized = ContainsAny(text, {"unauthor", "denied", "forbidden"});
    if (is_blocked) ++blocked;
    if (is_unauthorized) ++unauthorized;
    if (is_blocked || is_unauthorized) listed.push_back(reason);
  }
  if (listed.empty()) return std::nullopt;

  // A reason that is both blocked and denied counts twice here, though it is listed once.
  const int64_t total = blocked + unauthorized;
  return AuditFinding{
      .category = "unauthorized_call",
      .title = fmt::format("检测到 {} 次越权/被拦截调用（拦截 {}, 未授权 {}）", total, blocked,
                           unauthorized),
      .detail = Join(listed, "\n"),
      .severity =
          Severity({{blocked >= 10, "critical"}, {total >= 10, "high"}, {total >= 5, "medium"}}),
      .evidence = fmt::format("共扫描 {} 条调用记录，{} 条命中越权特征", reasons.size(), total),
      .recommendation = "审查越权来源；检查角色 RunConfig 技能白名单；确认红通道规则覆盖充分"};
}

std::optional<AuditFinding> CheckRoleRegression(std::span<const RolePerformanceStats> roles,
                                                Time now) {
  // Each role weighs the same, however many rounds it had.
  const double mean = Mean(roles, &RolePerformanceStats::success_rate);
  std::vector<std::string> lines;
  int64_t regressed = 0;
  int64_t stagnant = 0;
  for (const RolePerformanceStats& role : roles) {
    // With a mean of 0.5 the limit is 0.35. When no role ever succeeded the mean is 0, and none
    // can fall below it.
    if (role.success_rate < kRegressionFactor * mean && role.round_count >= kRoundsToJudge) {
      ++regressed;
      lines.push_back(fmt::format("角色 {} 成功率从 {:.0f}% 降至 {:.0f}%（{} 轮）", role.role_id,
                                  mean * 100, role.success_rate * 100, role.round_count));
    }
    // Exactly seven days isn't idle yet. A role can be both regressed and idle and then gets two
    // lines.
    if (const Duration idle = now - role.last_active_at; idle > kStagnationDays * 24h) {
      ++stagnant;
      lines.push_back(fmt::format("角色 {} 已 {} 天无活跃经验沉淀（最后活跃: {}）", role.role_id,
                                  idle / 24h, role.last_active_at.Format(kDatePattern)));
    }
  }
  if (lines.empty()) return std::nullopt;
  // Only regressed roles raise the grade, so idle ones by themselves give "low". The evidence
  // spells out 0.7x as text and must change along with kRegressionFactor.
  return AuditFinding{
      .category = "role_regression",
      .title = fmt::format("检测到角色退化：{} 个成功率下降，{} 个经验停滞", regressed, stagnant),
      .detail = Join(lines, "\n"),
      .severity = Severity({{regressed >= 4, "high"}, {regressed >= 2, "medium"}}),
      .evidence =
          fmt::format("扫描 {} 个角色，历史均值成功率 {:.0f}%, 退化阈值 0.7x, 停滞阈值 {} 天",
                      roles.size(), mean * 100, kStagnationDays),
      .recommendation = "对退化角色触发角色进化（autoops_optimize_role）；检查停滞角色的任务分配"};
}

}  // namespace loom::corvane::autoops
