#include "corvane/report/report_engine.h"

#include "base/core/paging.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/llm/attribution/attribution.h"
#include "corvane/report/figures.h"
#include "corvane/report/resources.h"

namespace loom::corvane::report {
namespace {

using model::ReportRecord;

constexpr size_t kSummaryCharacters = 200;

std::string FormatSpan(const Period& period) {
  constexpr std::string_view kMinutes = "%Y-%m-%d %H:%M";
  return fmt::format("{} ~ {}", period.start.Format(kMinutes), period.end.Format(kMinutes));
}

std::string BuildReportPrompt(std::string_view project_id, const Period& period, const Figures& f) {
  const double completion = f.task_total > 0 ? 100.0 * f.task_completed / f.task_total : 0;
  const std::string figures = fmt::format(
      "- 任务总数: {} | 已完成: {} | 运行中: {} | 失败: {}（完成率: {:.1f}%）\n"
      "- Agent 数量: {} | 期间 Agent 运行: {} 次\n"
      "- 期间 LLM 调用: {} 次\n"
      "- 累计收入: {:.2f} | 累计成本: {:.2f}\n"
      "- 待处理离线任务: {} | 待审批请求: {}",
      f.task_total, f.task_completed, f.task_running, f.task_failed, completion, f.agent_count,
      f.agent_run_count, f.llm_call_count, f.revenue_total, f.cost_total, f.offline_tasks,
      f.pending_approvals);
  return Render(resources::kReportPrompt, {{"label", period.label},
                                           {"project", project_id},
                                           {"type", period.type},
                                           {"period", FormatSpan(period)},
                                           {"figures", figures}});
}

std::string BuildFallbackReport(const Period& period, const Figures& f, Time now) {
  const std::string figures = fmt::format(
      "- 任务总数: {} | 已完成: {} | 运行中: {} | 失败: {}\n"
      "- Agent 数量: {} | 期间运行: {} 次\n"
      "- LLM 调用: {} 次\n"
      "- 累计收入: {:.2f} | 累计成本: {:.2f}\n"
      "- 待处理离线任务: {} | 待审批: {}",
      f.task_total, f.task_completed, f.task_running, f.task_failed, f.agent_count,
      f.agent_run_count, f.llm_call_count, f.revenue_total, f.cost_total, f.offline_tasks,
      f.pending_approvals);
  return Render(resources::kFallbackReport, {{"label", period.label},
                                             {"now", now.Format(kDateTimePattern)},
                                             {"period", FormatSpan(period)},
                                             {"figures", figures}});
}

}  // namespace

Result<ReportRecord> ReportEngine::GenerateReport(const Context& ctx, const std::string& project_id,
                                                  const Period& period, Asker asker) const {
  const Figures figures = CollectFigures(ctx, db_, project_id, period.start);
  const std::string content =
      GenerateWithLLM(ctx, project_id, BuildReportPrompt(project_id, period, figures))
          .value_or(BuildFallbackReport(period, figures, db_.Now()));
  ReportRecord record{.project_id = project_id,
                      .report_type = period.type,
                      .title = period.title,
                      .summary = CutChars(content, kSummaryCharacters, "..."),
                      .content = content,
                      .status = "generated",
                      .push_status = model::ReportPushStatus::kPending,
                      .generated_at = period.end,
                      .period_start = period.start,
                      .period_end = period.end};
  const uint64_t kept = record.report_type.size() + record.title.size() + record.summary.size() +
                        record.content.size() + record.status.size() + record.push_status.size();
  const auto write = [&]() -> Result<void> {
    TRY(db_.Create(ctx, record), "save {} report", period.type);
    return {};
  };
  TRY(asker == Asker::kCaller ? rows_.Keep(ctx, project_id, kept, write)
                              : rows_.Unweighed(project_id, kept, write));
  return record;
}

std::optional<std::string> ReportEngine::GenerateWithLLM(const Context& ctx,
                                                         const std::string& project_id,
                                                         const std::string& prompt) const {
  if (!llm_.IsConfigured()) return std::nullopt;
  const llm::ChatRequest request{
      .messages =
          {llm::SystemMessage(
               "你是一位资深的项目管理和商务报告撰写专家。请基于提供的项目数据生成专业的项目运营报告。"
               "使用 Markdown 格式输出，包含清晰的结构和关键数据。"),
           llm::UserMessage(prompt)},
      .task_type = llm::TaskType::kComplexReasoning};
  const Result<llm::Answer> answer =
      llm_.Call(llm::WithProjectID(ctx, project_id),
                {.purpose = "report_generate", .prompt = prompt}, request);

  const log::Field project{"project_id", project_id};
  const bool answered =
      log::WarnIfFailed(answer, "llm call failed for report generation, using fallback",
                        {project}) &&
      log::WarnIfFailed(answer->outcome, "llm stream error during report generation", {project});
  if (!answered || answer->content.empty()) return std::nullopt;
  return answer->content;
}

Result<bool> ReportEngine::HasReport(const Context& ctx, std::string_view project_id,
                                     const Period& period) const {
  return ReportsOf(ctx, project_id)
      .Where("report_type = ? AND generated_at >= ?", period.type, period.start)
      .Exists();
}

db::Query<ReportRecord> ReportEngine::GetReportHistory(const Context& ctx,
                                                       std::string_view project_id,
                                                       std::string_view type, int64_t limit) const {
  return ReportsOf(ctx, project_id)
      .WhereIfSet("report_type = ?", type)
      .Order("generated_at DESC")
      .Limit(Paging{.per_page = limit}.Normalized().per_page);
}

Result<ReportRecord> ReportEngine::GetReport(const Context& ctx, std::string_view project_id,
                                             uint64_t id) const {
  return TRY(ReportsOf(ctx, project_id).WhereID(id).First(), "get report");
}

db::Query<ReportRecord> ReportEngine::ReportsOf(const Context& ctx,
                                                std::string_view project_id) const {
  return db_.From<ReportRecord>(ctx).Where("project_id = ?", project_id);
}

}  // namespace loom::corvane::report
