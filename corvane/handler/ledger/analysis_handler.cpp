/*
 * Serves the ledger's AI calls: it streams generated SQL and HTML, checks and runs SQL, and has
 * chart options generated. Input is read and checked before the work starts, so a bad request gets
 * an ordinary error answer and not a frame. For the two streams a DeltaStream passes the analyst's
 * pieces on as they come and then closes the stream according to the result.
 */
#include "corvane/handler/ledger/analysis_handler.h"

#include <optional>
#include <tuple>

#include "base/core/text.h"
#include "corvane/handler/ledger/ledger_request.h"
#include "corvane/handler/text_limit.h"
#include "corvane/ledger/sql/safety_check.h"

namespace loom::corvane::handler {
namespace {

constexpr Duration kSqlStreamLimit = 90s;
constexpr Duration kHtmlStreamLimit = 120s;

struct PromptRequest {
  std::string prompt;
};
JSON_FIELDS(PromptRequest, prompt);

struct SqlRequest {
  std::string sql;
};
JSON_FIELDS(SqlRequest, sql);

struct ChartRequest {
  std::string prompt;
  // Held as an optional so that a missing list can be told from an empty one.
  std::optional<std::vector<JsonMap>> data;  // An empty list is valid.
};
JSON_FIELDS(ChartRequest, prompt, data);

Result<std::string> ReadPrompt(Request& request) {
  auto body = TRY(request.Bind<PromptRequest>(Required(&PromptRequest::prompt)));
  TRY(CheckTextLength("prompt", body.prompt, kMaxPromptChars));
  // A member of a local is not moved by a plain return, so without the move a long prompt would be
  // copied.
  return std::move(body.prompt);
}

Result<std::string> ReadSql(Request& request) {
  auto body = TRY(request.Bind<SqlRequest>(Required(&SqlRequest::sql)));
  request.ReleaseBody();  // A long statement is checked beside as little as can be.
  return std::move(body.sql);
}

// A model's text as "delta" frames, which end with "done" if the stream started and was not cut
// off.
class DeltaStream {
 public:
  DeltaStream(Request& request, Duration limit)
      : events_(request), ctx_(request.context().WithTimeout(limit)) {}

  const Context& context() const { return ctx_; }

  // The sink points to this object, so the stream must outlive the analyst's call; both handlers
  // keep it as a local.
  ledger::Analyst::TextSink Sink() {
    return [this](std::string_view piece) { events_.Send("", {{"delta", piece}}); };
  }

  // A failed answer gives an error and no "done". An answer whose outcome failed gives the error
  // and then "done". If the context has ended by then, for one by the time limit, an answer gets
  // neither and the stream is just closed.
  Reply Finish(const Result<llm::Answer>& answer) {
    if (!answer) {
      SendError(answer.error());
    } else if (!ctx_.Done()) {
      if (!answer->outcome) SendError(answer->outcome.error());
      events_.Send("done", Json::Object());
    }
    return events_.Finish();
  }

 private:
  // Plain text, not JSON. Each of its lines is a data line, so that none can forge a frame.
  void SendError(const Error& error) {
    // Carriage returns go first, since they too end a line in an event stream: "a\r\nb" becomes
    // the lines "data: a" and "data: b".
    const std::string lines =
        ReplaceAll(ReplaceAll(events_.Shown(error.text()), "\r", ""), "\n", "\ndata: ");
    std::ignore = events_.Relay(fmt::format("event: error\ndata: {}\n\n", lines));
  }

  EventStream events_;
  const Context ctx_;
};

}  // namespace

void LedgerAnalysisHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/ledger/ai", this);
  routes.Post("/sql/generate", &LedgerAnalysisHandler::GenerateSQL);
  routes.Post("/sql/check", &LedgerAnalysisHandler::CheckSQL);
  routes.Post("/sql/execute", &LedgerAnalysisHandler::ExecuteSQL);
  routes.Post("/chart/generate", &LedgerAnalysisHandler::GenerateChart);
  routes.Post("/html/generate", &LedgerAnalysisHandler::GenerateHTML);
}

Result<Reply> LedgerAnalysisHandler::GenerateSQL(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  const std::string prompt = TRY(ReadPrompt(request));
  DeltaStream stream(request, kSqlStreamLimit);
  // The analyst's call is an argument of Finish, so its last piece has been sent before the
  // closing frames are.
  return stream.Finish(
      analyst_.GenerateSQLStream(stream.context(), {project, prompt}, stream.Sink()));
}

Result<Reply> LedgerAnalysisHandler::CheckSQL(Request& request) {
  return Ok(ledger::CheckSQL(TRY(ReadSql(request))));
}

Result<Reply> LedgerAnalysisHandler::ExecuteSQL(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  // LedgerProject settles which project is asked for; SQL runs only if that is also the verified
  // one, and this is decided before the statement is read.
  if (std::to_string(project) != VerifiedProjectID(request)) {
    return AppError(kErrForbidden, "SQL 执行仅限本实例项目（跨项目查询已拒绝）");
  }
  const std::string sql = TRY(ReadSql(request));
  const auto rows = TRY(queries_.ExecuteSQL(request.context(), project, sql));
  return Ok({{"rows", rows}, {"count", rows.size()}});
}

Result<Reply> LedgerAnalysisHandler::GenerateChart(Request& request) {
  const auto body =
      TRY(request.Bind<ChartRequest>(Required(&ChartRequest::prompt, &ChartRequest::data)));
  TRY(CheckTextLength("prompt", body.prompt, kMaxPromptChars));
  // The dereference of data relies on Required above having refused a request without it.
  const auto chart = TRY(analyst_.GenerateChartOption(request.context(), body.prompt, *body.data));
  TRY(chart.outcome);
  return Ok({{"option", chart.option}});
}

Result<Reply> LedgerAnalysisHandler::GenerateHTML(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  const std::string prompt = TRY(ReadPrompt(request));
  DeltaStream stream(request, kHtmlStreamLimit);
  return stream.Finish(
      analyst_.GenerateHTMLStream(stream.context(), project, prompt, stream.Sink()));
}

}  // namespace loom::corvane::handler
