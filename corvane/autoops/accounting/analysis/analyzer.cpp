/*
 * Writes a project's reports and finds stored ones. Analyze gathers the figures of a window that
 * ends now, asks the model for the text, falls back to a template when none comes, and stores the
 * result as one row. DailyReport looks for a stored report before it has Analyze write one, and
 * the lookups by type share one newest-first query. Reading the figures and storing the row use a
 * detached context, while the model call keeps the caller's.
 */
#include "corvane/autoops/accounting/analysis/analyzer.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/log/log.h"

namespace loom::corvane::autoops {
namespace {

using model::AIReport;
using model::AIReportType;

constexpr int64_t kDefaultWindowDays = 7;
constexpr int64_t kDefaultPerPage = 20;
constexpr double kTemperature = 0.3;
constexpr int kMaxTokens = 4000;
// The role demands Chinese Markdown and forbids any number that is not in the input, so the
// question in AskForText has to carry all the figures.
constexpr auto kAnalystRole =
    "你是一名企业运营分析专家，负责生成中文 Markdown 格式的经营分析报告。"
    "请基于提供的结构化指标数据撰写报告正文，内容需包含数据解读、经营亮点、风险预警与优化建议，"
    "结构清晰、语言专业。严禁编造不存在的数字，所有数字必须来自输入的指标数据。";

// The clock is read once, and that instant ends the window and later dates the row. Days are spans
// of 24 hours, not calendar days: one day asked for at 15:00 reaches back to 15:00 the day before,
// and 0 days become 7 * 24 = 168 hours.
ReportFacts GatherFacts(const ProjectRows& rows, int64_t window_days) {
  const Time now = rows.db.Now();
  const AnalysisWindow window{now - (window_days > 0 ? window_days : kDefaultWindowDays) * 24h,
                              now};
  // When the spend cannot be read, the report is still written, with all figures at zero and the
  // suggestions that follow from zeros.
  const auto collected = CollectMetrics(rows, window);
  log::WarnIfFailed(collected, "analyzer: collect metrics failed, using empty",
                    {{"project_id", rows.project_id}});
  const AnalysisMetrics metrics = collected.value_or(AnalysisMetrics());
  return {window, metrics, GenerateSuggestions(metrics)};
}

db::Query<AIReport> NewestFirst(const ProjectRows& rows, std::string_view type) {
  return rows.Of<AIReport>().WhereIfSet("type = ?", type).Order("created_at DESC");
}

// The day is the one that the database dates the row in, in its session's zone, so that every form
// of a date that it reads finds that day. A deleted report is found too, so that deleting one does
// not have another paid for.
Result<AIReport> DailyReportOf(const ProjectRows& rows, std::string_view date) {
  return NewestFirst(rows, AIReportType::kDaily)
      .Unscoped()
      .Where("DATE(created_at) = ?", date)
      .First();
}

}  // namespace

Result<AIReport> Analyzer::Analyze(const Context& ctx, std::string_view project_id,
                                   const AnalyzeOptions& options) const {
  const std::string type = FirstNonEmpty({options.type, AIReportType::kAnalysis});
  const bool daily = type == AIReportType::kDaily;
  // The report is stored even if the caller leaves, so it must not lose its figures then.
  const ReportFacts facts = GatherFacts({ctx.Detached(), db_, project_id}, options.window_days);
  const std::string end = facts.window.end.Format(kDatePattern);
  // The title names only the last day of the window; both ends are kept in the content.
  const std::string title =
      daily ? fmt::format("经营日报 ({})", end) : fmt::format("项目运营分析报告 ({})", end);
  // The argument of value_or is evaluated even when the model has answered, so a template is built
  // on each call. That costs some formatting but no query.
  const std::string text =
      AskForText(ctx, project_id, type, facts)
          .value_or(daily ? BuildDailyContent(facts) : BuildAnalysisContent(facts));

  const Json window{{"end", end}, {"start", facts.window.start.Format(kDatePattern)}};
  // The Markdown is one field of the JSON content, beside the figures it was written from, so
  // readers must parse the content to get at it. The row is dated with the window's end rather
  // than with the time the model finished.
  AIReport report{
      .project_id = std::string(project_id),
      .type = type,
      .title = title,
      .content = json::Encode(
          {{"metrics", facts.metrics}, {"text", text}, {"title", title}, {"window", window}}),
      .suggestion = json::Encode(facts.suggestions),
      .status = model::AIReportStatus::kDraft,
      .created_at = facts.window.end};
  // The size in bytes of the long and variable strings, not in characters: a Chinese character of
  // the UTF-8 title counts as 3.
  const uint64_t kept = report.type.size() + report.title.size() + report.content.size() +
                        report.suggestion.size() + report.status.size();
  // A refusal or a failed insert ends Analyze here, after the model has been asked. The lambda
  // captures the report by reference, so that the id is there for the log line and the caller.
  TRY(rows_.Keep(ctx.Detached(), project_id, kept,
                 [&]() -> Result<void> {
                   TRY(db_.Create(ctx.Detached(), report));
                   return {};
                 }),
      "save ai report");
  log::Info("analyzer: report generated",
            {{"project_id", project_id}, {"type", type}, {"report_id", report.id}});
  return report;
}

Result<AIReport> Analyzer::DailyReport(const Context& ctx, std::string_view project_id,
                                       std::string_view date) const {
  // Any failure of the lookup leads on to a new report, not just a missing row.
  if (auto stored = DailyReportOf({ctx, db_, project_id}, date)) return stored;
  return Analyze(ctx, project_id, {.type = AIReportType::kDaily, .window_days = 1});
}

Result<std::string> Analyzer::Today(const Context& ctx) const {
  // The database formats the instant so that its session's zone applies, as it does to
  // DATE(created_at). Near midnight another zone names another day: 23:30 UTC is already tomorrow
  // in a session at +08.
  return db_.ScanOne<std::string>(ctx, "SELECT to_char(CAST(? AS timestamptz), 'YYYY-MM-DD')",
                                  db_.Now());
}

Result<AIReport> Analyzer::GetReport(const Context& ctx, std::string_view project_id,
                                     uint64_t report_id, std::string_view type) const {
  // The lookup stays within the project even by id, so another project's report is not found. With
  // an id given, `type` is ignored.
  const ProjectRows rows{ctx, db_, project_id};
  if (report_id != 0) return TRY(rows.Of<AIReport>().WhereID(report_id).First(), "get report");
  return TRY(NewestFirst(rows, type).First(), "get latest report");
}

db::Query<AIReport> Analyzer::Reports(const Context& ctx, std::string_view project_id) const {
  return ProjectRows{ctx, db_, project_id}.Of<AIReport>();
}

Result<db::Paged<uint64_t>> Analyzer::ListReportIDs(const Context& ctx, std::string_view project_id,
                                                    std::string_view type, int64_t page,
                                                    int64_t per_page) const {
  // The count and the page come from the same filtered query. If the count fails, the page is
  // still returned with a total of 0; if the page fails, the call does.
  const auto reports = NewestFirst({ctx, db_, project_id}, type);
  const auto total = reports.Count();
  log::WarnIfFailed(total, "ListReports：Count 报告总数失败，total 将为 0",
                    {{"project_id", project_id}});
  // A page below 1 becomes the first, and a size of 0 or less becomes 20.
  const auto wanted =
      reports.Page(std::max<int64_t>(page, 1), per_page > 0 ? per_page : kDefaultPerPage);
  return db::Paged<uint64_t>{TRY(wanted.Pluck<uint64_t>("id"), "list reports"), total.value_or(0)};
}

std::optional<std::string> Analyzer::AskForText(const Context& ctx, std::string_view project_id,
                                                std::string_view type,
                                                const ReportFacts& facts) const {
  // The JSON of the metrics leaves out round_count, so the model sees the rounds only through the
  // averages and the days of the trend.
  const std::string question = fmt::format(
      "报告类型: {}\n统计窗口: {} ~ {}\n\n指标数据(JSON):\n{}\n\n优化建议(JSON):\n{}\n\n"
      "请生成中文 Markdown 报告正文。",
      type, facts.window.start.Format(kDatePattern), facts.window.end.Format(kDatePattern),
      json::Encode(facts.metrics), json::Encode(facts.suggestions));
  llm::ChatRequest request{
      .messages = {llm::SystemMessage(kAnalystRole), llm::UserMessage(question)},
      .max_tokens = kMaxTokens,
      .temperature = kTemperature,
      .thinking_enabled = true,
      .task_type = llm::TaskType::kComplexReasoning};
  // The project pays for this call. The figures were gathered before it, so its cost is not in
  // this report but can appear in a later one.
  const auto answer = llm_.Call(
      ctx, {"analyzer_report", llm::Payer{std::string(project_id)}, question}, std::move(request));

  // Two things can fail: the call as a whole, and the stream of an answer that had begun. The
  // order matters, as `answer->outcome` may be read only once the first check has passed. A text
  // that broke off is dropped, not stored in part.
  if (!log::WarnIfFailed(answer, "analyzer: LLM 生成报告失败，降级规则模板",
                         {{"project_id", project_id}, {"type", type}}) ||
      !log::WarnIfFailed(answer->outcome, "analyzer: LLM 流式输出出错，降级规则模板",
                         {{"project_id", project_id}})) {
    return std::nullopt;
  }
  // A text of nothing but white space counts as no answer.
  if (!IsBlank(answer->content)) return Trim(answer->content);
  log::Warn("analyzer: LLM 返回空正文，降级规则模板", {{"project_id", project_id}, {"type", type}});
  return std::nullopt;
}

}  // namespace loom::corvane::autoops
