/*
 * Lets a caller read and change a project's report settings, and generate, list, read and resend
 * its reports. Every route passes Admit, which ties the request to its verified project and to a
 * feature switch. Routes that name a project do so first; routes that name a report by id load it
 * through NamedReport and then admit its project. The work itself is done by the settings, engine
 * and pusher objects that the handler refers to, and their results are moved into the reply.
 */
#include "corvane/handler/report/report_handler.h"

#include "base/http/stream.h"
#include "corvane/handler/row_stream.h"
#include "corvane/model/base_feature.h"

namespace loom::corvane::handler {
namespace {

// Derives from the change, so one JSON body carries the project beside the settings, and the whole
// request can be handed on as a SettingsChange.
struct ConfigRequest : report::SettingsChange {
  std::string project_id;
};
JSON_FIELDS(ConfigRequest, project_id, JSON_BASE(report::SettingsChange));

struct GenerateRequest {
  std::string project_id;
  std::string report_type;
  bool push = false;
};
JSON_FIELDS(GenerateRequest, project_id, report_type, push);

}  // namespace

const ReportHandler::Gate ReportHandler::kSettingsGate{
    model::FeatureKey::kReport, "报告配置功能未启用，请在功能开关中开启 report"};
// Shares its switch with kSettingsGate and differs only in the text. Generating and sending hang
// on auto_report instead, so they can be off while settings and history stay readable.
const ReportHandler::Gate ReportHandler::kReadingGate{
    model::FeatureKey::kReport, "自动报告功能未启用，请在功能开关中开启 report"};
const ReportHandler::Gate ReportHandler::kWritingGate{
    model::FeatureKey::kAutoReport, "智能报告功能未启用，请在功能开关中开启 auto_report"};

void ReportHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/reports", this);
  routes.Get("/config", &ReportHandler::GetConfig);
  routes.Put("/config", &ReportHandler::UpdateConfig);
  routes.Post("/generate", &ReportHandler::GenerateReport);
  routes.Get("/history", &ReportHandler::GetHistory);
  routes.Get("/:id", &ReportHandler::GetReport);
  routes.Post("/:id/send", &ReportHandler::SendReport);
}

Result<Reply> ReportHandler::GetConfig(Request& request) {
  const std::string project = TRY(Admit(request, request.Query("project_id"), kSettingsGate));
  // The record is let go of once its JSON form is made, so that long lists are not held thrice.
  Json config = TRY(settings_.GetReportConfig(request.context(), project));
  return Ok(std::move(config));
}

Result<Reply> ReportHandler::UpdateConfig(Request& request) {
  auto body = TRY(WithCode(kErrInvalidRequest,
                           request.Bind<ConfigRequest>(Required(&ConfigRequest::project_id))));
  // All that is needed has been bound into body by now, so the raw text need not be held through
  // the save. Nothing after this may read it.
  request.ReleaseBody();
  const std::string project = TRY(Admit(request, body.project_id, kSettingsGate));
  // The project comes from Admit and not from body, which is moved away in this call.
  Json config = TRY(settings_.SaveReportConfig(request.context(), project, std::move(body)));
  return OkWithMsg("报告配置已更新", std::move(config));
}

Result<Reply> ReportHandler::GenerateReport(Request& request) {
  const auto body = TRY(WithCode(
      kErrInvalidRequest, request.Bind<GenerateRequest>(Required(&GenerateRequest::project_id),
                                                        Required(&GenerateRequest::report_type))));
  const std::string project = TRY(Admit(request, body.project_id, kWritingGate));
  // The type is matched exactly, so "Daily" gives no period. This comes after Admit: with the
  // feature off, the caller hears of that first.
  const auto period = report::Period::OfType(body.report_type, clock_.Now());
  if (!period) return AppError(kErrInvalidRequest, "report_type 无效，可选: daily/weekly/monthly");

  // A report past agent.max_disk is refused as such.
  auto record = TRY_OR(
      engine_.GenerateReport(request.context(), project, *period,
                             report::ReportEngine::Asker::kCaller),
      error.refusal() != nullptr ? error : AppErrorf(kErrInternal, "报告生成失败: {}", error));
  // The push works on this same record, whose push_status then shows in the answer, so it must
  // come before the move. If it fails, the request ends in that error although the report was
  // generated.
  if (body.push) TRY(pusher_.PushReport(request.context(), record));
  return OkWithMsg("报告生成成功", std::move(record));
}

Result<Reply> ReportHandler::GetHistory(Request& request) {
  const std::string project = TRY(Admit(request, request.Query("project_id"), kReadingGate));
  // A report's content may be long, so the history is sent one report at a time.
  const auto rows = engine_.GetReportHistory(request.context(), project, request.Query("type"),
                                             request.IntQuery("limit", 0));
  // Only the ids are read up front. A failure here is returned before the stream exists, so it can
  // still be an ordinary error answer.
  const auto ids = TRY(rows.Pluck<uint64_t>("id"), "get report history");
  http::PageStream answer(request);
  return TRY(AddListedRows(answer, rows, ids), "get report history");
}

Result<Reply> ReportHandler::GetReport(Request& request) {
  // The lookup is already bound to the verified project; Admit then adds the check of the feature
  // switch, for which the record supplies the project.
  auto record = TRY(NamedReport(request));
  TRY(Admit(request, record.project_id, kReadingGate));
  return Ok(std::move(record));
}

Result<Reply> ReportHandler::SendReport(Request& request) {
  auto record = TRY(NamedReport(request));
  TRY(Admit(request, record.project_id, kWritingGate));
  // Unlike the push in GenerateReport, a failure here is wrapped in an internal error with its
  // cause in the text.
  TRY_OR(pusher_.PushReport(request.context(), record),
         AppErrorf(kErrInternal, "推送报告失败: {}", error));
  return OkWithMsg("报告已重新推送");
}

// An id that is no number becomes 0 and is looked up like any other, so "abc" ends as not found.
Result<model::ReportRecord> ReportHandler::NamedReport(const Request& request) const {
  const std::string project = TRY(RequireProject(request));
  return TRY_OR(engine_.GetReport(request.context(), project, request.UintParam("id").value_or(0)),
                AppError(kErrNotFound, "报告不存在"));
}

// The verified project, provided that it is the one named and has the feature switched on.
Result<std::string> ReportHandler::Admit(const Request& request, std::string_view named,
                                         const Gate& gate) const {
  // The switch is read only after the named project has proved to be the verified one. The result
  // is the verified text, not the caller's spelling.
  if (named.empty()) return AppError(kErrInvalidRequest, "project_id 不能为空");
  const uint64_t project = TRY(RequireSameProject(request, named));
  TRY(flags_.RequireEnabled(request.context(), project, gate.key, std::string(gate.refusal)));
  return VerifiedProjectID(request);
}

}  // namespace loom::corvane::handler
