/*
 * Lists stored optimisation reports, records feedback on them and turns their suggestions into
 * drafts. A report holds its suggestions as JSON text, which both ways of applying decode first;
 * they then have the drafts made and only afterwards mark the report's row as applied. Reads and
 * writes of one report go through the same query by report_id. The methods change no member, so
 * what calls share is the database and the room in which longer feedback is weighed.
 */
#include "corvane/agent/org/optimization/reports.h"

#include <algorithm>

#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/repository/kept_rows.h"

namespace loom::corvane::agent {
namespace {

using model::OptimizationReport, model::Suggestion;

Result<std::vector<Suggestion>> SuggestionsOf(const OptimizationReport& report) {
  return TRY(json::Decode<std::vector<Suggestion>>(report.suggestions), "parse suggestions");
}

// The model's own flag is not enough: without a target or new content the suggestion is passed
// over here, and is left to ApplySuggestion.
bool NeedsNoPerson(const Suggestion& suggestion) {
  return suggestion.auto_applicable && !suggestion.target_id.empty() &&
         !suggestion.optimized_content.empty();
}

}  // namespace

Result<db::Paged<std::string>> OptimizationReports::ListReportIDs(
    const Context& ctx, const OptimizationReportFilter& filter, int64_t page,
    int64_t per_page) const {
  // One filtered query serves both the count and the page, so the total always refers to the same
  // filters as the list.
  const auto matches = db_.From<OptimizationReport>(ctx)
                           .WhereIfSet("level = ?", filter.level)
                           .WhereIfSet("target_type = ?", filter.target_type)
                           .WhereIfSet("target_id = ?", filter.target_id);
  // A failed count is only logged: the page is still returned, with a total of 0.
  const auto total = matches.Count();
  log::WarnIfFailed(total, "ListReports：Count 优化报告总数失败，total 将为 0");
  // Below 1 means the default and large values are capped: 0 becomes 20, 50 stays, 500 becomes
  // 100.
  per_page = per_page < 1 ? kDefaultPerPage : std::min(per_page, kMaxPerPage);
  // The id breaks ties between reports created at the same time, which could otherwise change
  // places from one page to the next.
  auto list = TRY(matches.Order("created_at DESC, id DESC")
                      .Page(std::max<int64_t>(page, 1), per_page)
                      .Pluck<std::string>("report_id"));
  return db::Paged<std::string>{std::move(list), total.value_or(0)};
}

Result<OptimizationReport> OptimizationReports::GetReport(const Context& ctx,
                                                          std::string_view report_id) const {
  return Row(ctx, report_id).First();
}

Result<void> OptimizationReports::SubmitFeedback(const Context& ctx, std::string_view report_id,
                                                 std::string_view feedback,
                                                 bool is_effective) const {
  const auto row = Row(ctx, report_id);
  // Shared by the three ways out below, so that the same two columns are written whether or not
  // room has to be found.
  const auto update = [&]() -> Result<void> {
    TRY(row.Update({{"feedback", feedback}, {"is_effective", is_effective}}));
    return {};
  };
  const auto projects = TRY(row.Pluck<std::string>(repository::kOptimizationTargetProject));
  // With no project found there is nothing to weigh the feedback against, and the update runs as
  // it is.
  if (projects.empty()) return update();
  // The feedback takes the place of the stored one, whose bytes it gives back.
  const auto stored =
      static_cast<uint64_t>(TRY(row.Sum<int64_t>("COALESCE(octet_length(feedback), 0)")));
  // This return also keeps the unsigned subtraction below from wrapping. With 120 bytes stored,
  // feedback of 100 is written directly, while feedback of 300 asks for room for 180.
  if (feedback.size() <= stored) return update();
  return rows_.Keep(ctx, projects.front(), feedback.size() - stored, update);
}

Result<void> OptimizationReports::ApplySuggestion(const Context& ctx, std::string_view report_id,
                                                  int64_t index,
                                                  std::string_view applied_by) const {
  const OptimizationReport report = TRY(GetReport(ctx, report_id), "report not found");
  const auto suggestions = TRY(SuggestionsOf(report));
  // The check must precede the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= std::ssize(suggestions)) {
    return Errorf("invalid suggestion index: {}", index);
  }
  const Suggestion& suggestion = suggestions[static_cast<size_t>(index)];
  // The draft comes before the mark, so an error in marking means that the draft already exists;
  // the messages below say so.
  TRY(drafts_.ApplyOneSuggestion(ctx, suggestion), "apply suggestion");

  const int64_t marked =
      TRY(Row(ctx, report_id).Update({{"applied_at", db_.Now()}, {"applied_by", applied_by}}),
          "建议已生效（草稿已生成），但报告 {} 的已应用记账失败", report_id);
  // An update that matches no row succeeds with a count of 0, so the count has to be checked
  // separately.
  if (marked == 0) {
    return Errorf("建议已生效（草稿已生成），但报告 {} 的已应用记账未命中任何行", report_id);
  }
  log::Info(
      "suggestion applied",
      {{"report_id", report_id}, {"suggestion_index", index}, {"target", suggestion.target_name}});
  return {};
}

Result<void> OptimizationReports::AutoApplySuggestions(const Context& ctx,
                                                       OptimizationReport& report) const {
  const auto suggestions = TRY(SuggestionsOf(report));
  int applied = 0;
  for (const Suggestion& suggestion : suggestions) {
    // The order of the operands matters: a suggestion that needs a person is neither tried nor
    // logged as failed.
    if (NeedsNoPerson(suggestion) &&
        log::WarnIfFailed(drafts_.ApplyOneSuggestion(ctx, suggestion),
                          "auto apply suggestion failed", {{"target", suggestion.target_name}})) {
      ++applied;
    }
  }
  if (applied == 0) return {};

  // UpdateFrom takes the columns from the report, so the fields have to be set before it runs. The
  // caller's object carries the marks as well.
  report.auto_applied = true;
  report.applied_at = db_.Now();
  report.applied_by = "system";
  const int64_t marked = TRY(
      Row(ctx, report.report_id).UpdateFrom(report, {"auto_applied", "applied_at", "applied_by"}),
      "标记自动应用失败(report_id={}, 已应用 {} 条)", report.report_id, applied);
  if (marked == 0) {
    return Errorf("标记自动应用未命中(report_id={}, 已应用 {} 条)：optimization_reports 影响 0 行",
                  report.report_id, applied);
  }
  log::Info("auto applied suggestions", {{"count", applied}});
  return {};
}

db::Query<OptimizationReport> OptimizationReports::Reports(const Context& ctx) const {
  return db_.From<OptimizationReport>(ctx);
}

db::Query<OptimizationReport> OptimizationReports::Row(const Context& ctx,
                                                       std::string_view report_id) const {
  return Reports(ctx).Where("report_id = ?", report_id);
}

}  // namespace loom::corvane::agent
