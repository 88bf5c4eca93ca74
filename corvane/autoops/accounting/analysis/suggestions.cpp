/*
 * Turns one set of metrics into advice by walking a fixed list of threshold rules. Each rule looks
 * at the metrics alone, so several may fire at once, and the result keeps the order in which the
 * rules stand here. Figures that meet no rule give an empty list.
 */
#include "corvane/autoops/accounting/analysis/suggestions.h"

namespace loom::corvane::autoops {
namespace {

constexpr double kLowCompletionRate = 0.5;
constexpr double kVeryLowCompletionRate = 0.3;
constexpr int64_t kFewTasks = 5;
constexpr double kTriflingCost = 1;
constexpr int64_t kFewPendingNodes = 3;

}  // namespace

std::vector<ReportSuggestion> GenerateSuggestions(const AnalysisMetrics& metrics) {
  // The names bind by position, so they must follow the member order of AnalysisMetrics.
  const auto& [spend, revenue, economy, work, trends] = metrics;
  std::vector<ReportSuggestion> suggestions;
  // Takes the severity before the title, unlike the struct. The target and the status keep their
  // defaults, "project" and "pending".
  const auto suggest = [&](const char* category, const char* severity, const char* title,
                           const std::string& detail) {
    suggestions.push_back(
        {.category = category, .title = title, .detail = detail, .severity = severity});
  };

  if (economy.cost_rate > kHighCostRate) {
    suggest("budget", "high", "成本率过高，建议审查预算配置",
            fmt::format("当前成本率 {:.1f}%，总花费 {:.2f} 元占比收入 {:.2f} 元过高，"
                        "建议检查 token 消耗或调整预算上限",
                        economy.cost_rate * 100, economy.total_cost, revenue.total_income));
  }
  // Without tasks a rate says nothing, so the rule needs at least one.
  if (work.task_total > 0 && work.completion_rate < kLowCompletionRate) {
    suggest("schedule", "medium", "任务完成率偏低，建议触发 review 审视任务集",
            fmt::format("当前完成率 {:.1f}%（{}/{}），失败 {} 个，"
                        "建议触发 review 轮调整任务优先级或引擎选择",
                        work.completion_rate * 100, work.task_completed, work.task_total,
                        work.task_failed));
  }
  if (work.task_completed > 0 && work.task_completed < work.review_count) {
    suggest("prompt", "medium", "Review 轮次数超过任务完成数，提示词可能需要优化",
            fmt::format("窗口内 review {} 次，但仅完成 {} 个任务。"
                        "建议检查任务完成标准或提示词覆盖是否导致产出反复",
                        work.review_count, work.task_completed));
  }
  // Comes on top of the medium advice above: six tasks at a rate of 0.2 get both, five tasks only
  // the first.
  if (work.task_total > kFewTasks && work.completion_rate < kVeryLowCompletionRate) {
    suggest("role_version", "high", "任务效率极低，建议优化角色版本",
            fmt::format("完成率仅 {:.1f}%，平均耗时 {:.0f} 秒/轮，建议触发角色进化优化技能或提示词",
                        work.completion_rate * 100, work.avg_elapsed_sec));
  }
  if (work.task_total == 0 && spend.token_cost == 0) {
    suggest("general", "low", "项目暂无运营数据，建议启动 auto-ops 或添加任务",
            "当前窗口内无任务执行记录或 token 消耗，项目可能处于待启动状态");
  }
  // Never fires together with the rule before it, which needs a cost of exactly 0 while this one
  // needs more than 1.
  if (economy.unit_token_value == 0 && spend.token_cost > kTriflingCost) {
    suggest(
        "budget", "medium", "token 消耗有花费但无收入，建议评估 ROI",
        fmt::format("已消耗 {:.2f} 元 token 费用但暂无收入记录，建议检查收益数据源或调整运营策略",
                    spend.token_cost));
  }
  if (work.pending_human_task > kFewPendingNodes) {
    suggest("schedule", "high", "待处理人工节点过多，可能阻塞执行流程",
            fmt::format("当前有 {} 个待处理人工节点，建议登录查看并确认以推进运营",
                        work.pending_human_task));
  }
  return suggestions;
}

}  // namespace loom::corvane::autoops
