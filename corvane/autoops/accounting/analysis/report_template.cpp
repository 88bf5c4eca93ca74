/*
 * Formats gathered facts as Chinese Markdown, to stand in for a text by the model. The analysis
 * and the daily report each have a builder, which joins sections made by small helpers; both share
 * the line on estimated cost. Nothing here queries or reads a clock, so the same facts always give
 * the same text.
 */
#include "corvane/autoops/accounting/analysis/report_template.h"

namespace loom::corvane::autoops {
namespace {

// The warning needs more than this, so it starts at the fourth failed task.
constexpr int64_t kFewFailedTasks = 3;

// Ends without a line break; both templates that use it add their own.
std::string EstimateLine(const Spend& spend) {
  return fmt::format("- 其中估算: {:.4f} 元（{} 条，按文本长度估，非精确账单）",
                     spend.estimated_cost, spend.estimated_count);
}

// Four decimals keep small token costs visible: 0.0042 yuan would read 0.00 with two.
std::string SpendSection(const SpendStats& spend) {
  return fmt::format(
      "## 花费概览\n"
      "- Token 费用: {:.4f} 元\n"
      "{}\n"
      "- 未计量轮次: {}（0 元留痕，这轮跑了但无计量能力，不计入费用）\n"
      "- 输入 Token: {}\n"
      "- 输出 Token: {}\n"
      "- 缓存读 Token: {}\n",
      spend.token_cost, EstimateLine(spend), spend.unmetered_count, spend.input_tokens,
      spend.output_tokens, spend.cache_read_tokens);
}

// Rates are stored as fractions and scaled only for display, so 0.9 prints as 90.00%.
std::string EconomySection(const EconomyStats& economy) {
  return fmt::format(
      "## 经济指标\n"
      "- ROI: {:.2f}%\n"
      "- 成本率: {:.2f}%\n"
      "- 总成本: {:.4f} 元\n"
      "- 单位 Token 价值: {:.4f} 元/千 token\n",
      economy.roi * 100, economy.cost_rate * 100, economy.total_cost, economy.unit_token_value);
}

std::string EfficiencySection(const EfficiencyStats& work) {
  return fmt::format(
      "## 效率指标\n"
      "- 任务总数: {}\n"
      "- 已完成: {}\n"
      "- 失败: {}\n"
      "- 完成率: {:.1f}%\n"
      "- 平均轮次: {:.1f}\n"
      "- 平均耗时: {:.0f} 秒\n"
      "- Review 次数: {}\n"
      "- Free 次数: {}\n"
      "- 待处理人工节点: {}\n",
      work.task_total, work.task_completed, work.task_failed, work.completion_rate * 100,
      work.avg_rounds, work.avg_elapsed_sec, work.review_count, work.free_count,
      work.pending_human_task);
}

// The checks are independent, so several warnings can appear together. Each line ends with a
// break, and a fixed line stands in when there are none, so that the section is never empty.
std::string BuildDailyWarnings(const AnalysisMetrics& metrics) {
  const EfficiencyStats& work = metrics.efficiency;
  std::string lines;
  if (metrics.economy.cost_rate > kHighCostRate) lines += "- 成本率过高，已接近预算上限\n";
  if (work.pending_human_task > 0) {
    lines += fmt::format("- 待处理人工节点 {} 个，请及时确认\n", work.pending_human_task);
  }
  if (work.task_failed > kFewFailedTasks) {
    lines += fmt::format("- 失败任务 {} 个，请检查原因\n", work.task_failed);
  }
  return lines.empty() ? "- 无异常预警\n" : lines;
}

// Keeps the order in which the suggestions were generated.
std::string BuildDailyAdvice(const std::vector<ReportSuggestion>& suggestions) {
  std::string lines;
  for (const auto& suggestion : suggestions) {
    lines += fmt::format("- [{}] {}\n", suggestion.severity, suggestion.title);
  }
  return lines.empty() ? "- 暂无优化建议\n" : lines;
}

}  // namespace

std::string BuildAnalysisContent(const ReportFacts& facts) {
  // The names bind by position, so they must follow the order of the fields in ReportFacts.
  const auto& [window, metrics, suggestions] = facts;
  // Dividing one duration by another gives a plain count: 168h / 24h prints as 7. The suggestions
  // are only counted here, as their list is stored in a field of its own. Each section ends with a
  // line break, and the one after its placeholder makes the blank line before the next heading.
  return fmt::format(
      "# 项目运营分析报告\n\n"
      "## 分析窗口\n{} ~ {}（共 {} 天）\n\n"
      "{}\n"
      "## 收益\n- 总收入: {:.2f} 元\n\n"
      "{}\n"
      "{}\n"
      "## 优化建议\n共 {} 条建议，详见报告详情。\n",
      window.start.Format(kDatePattern), window.end.Format(kDatePattern),
      (window.end - window.start) / 24h, SpendSection(metrics.spend), metrics.revenue.total_income,
      EconomySection(metrics.economy), EfficiencySection(metrics.efficiency), suggestions.size());
}

std::string BuildDailyContent(const ReportFacts& facts) {
  const auto& [window, metrics, suggestions] = facts;
  const EfficiencyStats& work = metrics.efficiency;
  // The arguments must keep the order of the placeholders, since several are integers and a swap
  // would go unnoticed. No break follows the last placeholder, because each line of advice brings
  // its own.
  return fmt::format(
      "# 经营日报\n\n"
      "## 日期\n{}\n\n"
      "## 本日概览\n"
      "- Token 花费: {:.4f} 元\n"
      "{}\n"
      "- 未计量轮次: {}（0 元留痕）\n"
      "- 完成任务: {}\n"
      "- 执行轮次: {}\n"
      "- 待处理人工节点: {}\n\n"
      "## 风险预警\n{}\n"
      "## 建议\n{}",
      window.start.Format(kDatePattern), metrics.spend.token_cost, EstimateLine(metrics.spend),
      metrics.spend.unmetered_count, work.task_completed, work.round_count, work.pending_human_task,
      BuildDailyWarnings(metrics), BuildDailyAdvice(suggestions));
}

}  // namespace loom::corvane::autoops
