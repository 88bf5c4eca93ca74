#include "corvane/handler/autoops/rounds/round_handler.h"

#include <charconv>

#include "base/db/stored_form.h"
#include "corvane/autoops/control/billing_view.h"
#include "corvane/autoops/rounds/store/schedule_writer.h"
#include "corvane/handler/autoops/leniency.h"
#include "corvane/handler/autoops/scope.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/ai_report.h"
#include "corvane/model/auto_ops_round.h"

namespace loom::corvane::handler {
namespace {

constexpr int64_t kRoundsPerPage = 50;
constexpr int64_t kReportsPerPage = 10;
constexpr int64_t kDefaultLogEvents = 200;
constexpr int64_t kMaxLogEvents = 500;

struct ListedRound : model::AutoOpsRound {};
JSON_FIELDS(ListedRound, id, round_no, mode, task_id, status, engine_type, elapsed_sec, cost,
            start_time);

struct ListedBinding : model::TaskLogBinding {};
JSON_FIELDS(ListedBinding, id, round_id, task_id, source_path, file_name, tail_offset, status,
            created_at, updated_at);

struct ReviewRequest {
  bool force = false;  // Only recorded.
};
JSON_FIELDS(ReviewRequest, force);

struct AnalyzeRequest {
  std::string type;
};
JSON_FIELDS(AnalyzeRequest, type);

// 0 for what is no number, and the nearest limit for one out of range.
template <typename Integer>
Integer Saturated(std::string_view text) {
  Integer number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (end != text.data() + text.size()) return 0;
  if (failure != std::errc::result_out_of_range) return number;
  using Limits = std::numeric_limits<Integer>;
  return text.starts_with('-') ? Limits::min() : Limits::max();
}

}  // namespace

void RoundHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group(kAutoOpsPrefix, this);
  routes.Get("/rounds", &RoundHandler::ListRounds);
  routes.Post("/review", &RoundHandler::TriggerReview);
  routes.Post("/analyze", &RoundHandler::TriggerAnalyze);
  routes.Get("/report", &RoundHandler::GetReport);
  routes.Get("/logs", &RoundHandler::ListLogBindings);
  routes.Get("/logs/:round_id", &RoundHandler::GetRoundLogs);
  routes.Get("/billing", &RoundHandler::GetBilling);
}

Result<Reply> RoundHandler::ListRounds(Request& request) {
  const auto rounds = TRY(RowsOf(request))
                          .Of<model::AutoOpsRound>()
                          .Select(model::AutoOpsRound::Table().ColumnsBut("reason"))
                          .WhereIfSet("mode = ?", request.Query("mode"))
                          .WhereIfSet("task_id = ?", request.Query("task_id"))
                          .WhereIfSet("status = ?", request.Query("status"))
                          .Order("round_no DESC");
  return PageOrEmpty<ListedRound>(request, rounds, ReadPaging(request, kRoundsPerPage),
                                  {.count = "轮次历史：Count 查询失败，total 将返回 0",
                                   .find = "ListRounds：Find 查询轮次历史失败，返回列表为空"});
}

Result<Reply> RoundHandler::TriggerReview(Request& request) {
  const auto rows = TRY(RowsOf(request));
  const auto body = BodyOrEmpty<ReviewRequest>(request);
  const int64_t round_no = TRY(autoops::RequestReview(rows));
  AppendChangeLog(db_, request, {"project", rows.project_id, "trigger_review", body});
  return Ok({{"round_no", round_no}, {"mode", model::RoundMode::kReview}, {"status", "scheduled"}});
}

Result<Reply> RoundHandler::TriggerAnalyze(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const std::string type = BodyOrEmpty<AnalyzeRequest>(request).type;
  TRY(db::CheckTextLength(model::AIReport::Table(), "type", type));
  const auto report = TRY(analyzer_.Analyze(
      request.context(), project, {.type = type, .window_days = type == "daily" ? 1 : 0}));
  return Ok({{"report_id", report.id}, {"status", "running"}});
}

Result<Reply> RoundHandler::GetReport(Request& request) {
  const auto project = TRY(MustProjectID(request));
  const Context& ctx = request.context();
  const std::string type = request.Query("type");
  if (const std::string id = request.Query("report_id"); !id.empty()) {
    return Ok(TRY_OR(analyzer_.GetReport(ctx, project, Saturated<uint64_t>(id), type),
                     Fail(kErrNotFound, error)));
  }
  const Paging paging = ReadPaging(request, kReportsPerPage);
  const auto found = TRY(analyzer_.ListReportIDs(ctx, project, type, paging.page, paging.per_page));
  // A report may be long, so the page is read a batch at a time as it is sent.
  http::PageStream answer(request, found.total, paging.page, paging.per_page);
  return AddListedRows(answer, analyzer_.Reports(ctx, project), found.list);
}

Result<Reply> RoundHandler::ListLogBindings(Request& request) {
  const auto bindings = TRY(RowsOf(request))
                            .Of<model::TaskLogBinding>()
                            .WhereIfSet("round_id = ?", request.Query("round_id"))
                            .Order("id DESC");
  return PageOrEmpty<ListedBinding>(
      request, bindings, ReadPaging(request),
      {.count = "日志绑定列表：Count 查询失败，total 将返回 0",
       .find = "ListLogBindings：Find 查询日志绑定列表失败，返回列表为空"});
}

Result<Reply> RoundHandler::GetRoundLogs(Request& request) {
  const auto rows = TRY(RowsOf(request));
  const auto round_id = Saturated<uint64_t>(request.Param("round_id"));
  const auto offset = Saturated<int64_t>(request.Query("offset"));
  const int64_t limit = std::min(request.PositiveQuery("limit", kDefaultLogEvents), kMaxLogEvents);
  if (!rows.Of<model::TaskLogBinding>().Where("round_id = ?", round_id).Exists().value_or(false)) {
    return Fail(kErrNotFound);
  }
  const auto history =
      TRY_OR(log_tailer_.History(rows.ctx, rows.project_id, round_id, offset, limit),
             AppErrorf(kErrInternal, "读取日志失败: {}", error));
  return Ok({{"round_id", round_id},
             {"offset", offset},
             {"has_more", history.has_more},
             {"events", history.events}});
}

Result<Reply> RoundHandler::GetBilling(Request& request) {
  const auto rows = TRY(RowsOf(request));
  const auto filter = TRY(request.BindQuery<autoops::BillingFilter>());
  return Ok(TRY(autoops::BillingView(rows, filter)));
}

Result<autoops::ProjectRows> RoundHandler::RowsOf(const Request& request) const {
  const auto project = TRY(MustProjectID(request));
  return autoops::ProjectRows(request.context(), db_, project);
}

}  // namespace loom::corvane::handler
