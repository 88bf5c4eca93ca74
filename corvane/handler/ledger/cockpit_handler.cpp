/*
 * Serves the amoeba and cockpit routes below /ledger. A handler first settles which project the
 * caller may use, then reads its other parameters and hands both to one of the two services, whose
 * result becomes the reply. TRY leaves a handler at the first failure, so a service is not reached
 * for a request without a permitted project. Nothing is kept here between requests.
 */
#include "corvane/handler/ledger/cockpit_handler.h"

#include "corvane/handler/ledger/ledger_request.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

// The prices arrive as full model rows, so a body can also set their id and project_id;
// AmoebaSavePrices deals with the latter.
struct PricesRequest {
  std::vector<model::AmoebaInternalPrice> prices;
};
JSON_FIELDS(PricesRequest, prices);

}  // namespace

// The group is given this handler's address, so the handler must stay in place for as long as the
// routes are served.
void CockpitHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/ledger", this);
  routes.Get("/amoeba/daily", &CockpitHandler::AmoebaDaily);
  routes.Get("/amoeba/summary", &CockpitHandler::AmoebaSummary);
  routes.Get("/amoeba/prices", &CockpitHandler::AmoebaPrices);
  routes.Post("/amoeba/prices", &CockpitHandler::AmoebaSavePrices);
  // Aggregating is answered by the same drill-down as the GET summary, so both give the same
  // figures.
  routes.Post("/amoeba/aggregate", &CockpitHandler::AmoebaSummary);
  routes.Get("/cockpit/overview", &CockpitHandler::CockpitOverview);
  routes.Get("/cockpit/alerts", &CockpitHandler::CockpitAlerts);
  routes.Post("/cockpit/alerts/:alertId/resolve", &CockpitHandler::CockpitResolveAlert);
  routes.Post("/cockpit/evaluate", &CockpitHandler::CockpitEvaluate);
}

Result<Reply> CockpitHandler::AmoebaDaily(Request& request) {
  // The text returned is the project's own: a query with project_id=007 reads the rows stored
  // under "7".
  const std::string project = TRY(GetProjectIDStr(request));
  // The dates and the role are passed on as sent, empty when absent; no format is checked here.
  const ledger::DailyStatFilter filter{request.Query("start_date"), request.Query("end_date"),
                                       request.Query("role_id")};
  const Paging paging = ReadPaging(request);
  return Page(amoeba_.ListDaily(request.context(), project, filter, paging), paging);
}

Result<Reply> CockpitHandler::AmoebaSummary(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  return Ok(TRY(amoeba_.DrillDown(request.context(), project)));
}

Result<Reply> CockpitHandler::AmoebaPrices(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  return Ok(TRY(amoeba_.ListPrices(request.context(), project)));
}

Result<Reply> CockpitHandler::AmoebaSavePrices(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  auto body = TRY(request.Bind<PricesRequest>());
  // A price may leave its project out or name the caller's; a foreign one ends the request. As
  // saving starts after the loop, a foreign project in the second price also keeps the first from
  // being stored. Afterwards all prices carry the caller's project, whatever spelling the body
  // used.
  for (auto& price : body.prices) {
    if (!price.project_id.empty()) TRY(RequireSameProject(request, price.project_id));
    price.project_id = project;
  }
  TRY(amoeba_.SavePrices(request.context(), project, std::move(body.prices)));
  return OkWithMsg("已保存");
}

Result<Reply> CockpitHandler::CockpitOverview(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  return Ok(cockpit_.Overview(request.context(), project, request.QueryOr("period", "daily")));
}

Result<Reply> CockpitHandler::CockpitAlerts(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  // An alert may carry long texts, so the list is sent one alert at a time.
  return StreamRows(request, cockpit_.ListActiveAlerts(request.context(), project));
}

Result<Reply> CockpitHandler::CockpitResolveAlert(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  // The project is settled before the id is read, so a stranger gets the 403 whatever id was sent.
  // An id of 0 is refused as invalid.
  const uint64_t alert = TRY(LedgerRowID(request, "alertId"));
  TRY(cockpit_.ResolveAlert(request.context(), project, alert));
  return OkWithMsg("预警已解决");
}

Result<Reply> CockpitHandler::CockpitEvaluate(Request& request) {
  const std::string project = TRY(GetProjectIDStr(request));
  const auto results = TRY(cockpit_.Evaluate(request.context(), project));
  // With nothing to report the reply's data is null, not an empty array; clients have to expect
  // both shapes.
  return Ok(results.empty() ? Json() : Json(results));
}

}  // namespace loom::corvane::handler
