/*
 * Serves a project's ledger entries, reports, budget, alerts and dashboard cards below /ledger.
 * The handlers begin by obtaining the permitted project, directly or through ReadPeriod, and check
 * the remaining input before calling a service. Entries, reports and budgets go to the ledger
 * service, alerts to the watch and cards to the card store. A failed TRY ends the request with
 * that error, so the order of the checks decides which error a client sees.
 */
#include "corvane/handler/ledger/ledger_handler.h"

#include <algorithm>
#include <optional>

#include "corvane/handler/ledger/ledger_request.h"
#include "corvane/handler/row_stream.h"

namespace loom::corvane::handler {
namespace {

using ledger::EntryInput, ledger::LocalBudget;

constexpr double kMaxAmount = 99'999'999;
constexpr int64_t kDefaultPageSize = 100;
constexpr int64_t kMaxPageSize = 500;

// Only the total is checked on arrival. A threshold left out stays 0 and is passed on as 0, so the
// service has to cope with that value.
struct BudgetRequest {
  double total = 0;
  double warn_threshold = 0;
  double critical_threshold = 0;
};
JSON_FIELDS(BudgetRequest, total, warn_threshold, critical_threshold);

// Three outcomes must stay apart: an absent parameter is a success without a bound, a valid one
// gives its time, and anything else is an error. Treating a mistyped date as absent would quietly
// widen the report. A bare date such as 2026-01-01 is refused because RFC 3339 timestamps need a
// time and an offset.
Result<std::optional<Time>> ReadBound(const Request& request, std::string_view name) {
  const std::string text = request.Query(name);
  if (text.empty()) return std::optional<Time>();
  if (const auto time = Time::ParseRfc3339(text)) return std::optional(*time);
  return AppErrorf(kErrValidation,
                   "[{}] 参数 {} 非法（须为 RFC3339 格式，如 2026-01-01T00:00:00Z）: {}",
                   kErrValidation, name, text);
}

// The project comes first, so a caller without access learns nothing about the dates, and a bad
// start is reported before a bad end.
Result<ledger::Period> ReadPeriod(const Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  const auto start = TRY(ReadBound(request, "start"));
  return ledger::Period{project, start, TRY(ReadBound(request, "end"))};
}

Paging ReadEntryPaging(const Request& request) {
  Paging paging = ReadPagingAsSent(request, kDefaultPageSize);
  // Capping comes before normalizing, so Normalized never meets a size above its maximum: a
  // request for 800 entries is passed on as 500, while 50 stays 50. Sizes of zero or less pass the
  // cap unchanged and are left to Normalized.
  paging.per_page = std::min(paging.per_page, kMaxPageSize);
  return paging.Normalized(kDefaultPageSize, kMaxPageSize);
}

}  // namespace

// The group holds this handler's address, so the handler must not move or go away while requests
// are served.
void LedgerHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/ledger", this);
  routes.Post("/entries", &LedgerHandler::AddEntry);
  routes.Get("/entries", &LedgerHandler::ListEntries);
  routes.Get("/summary", &LedgerHandler::Summary);
  routes.Get("/breakdown", &LedgerHandler::Breakdown);
  routes.Get("/timeseries", &LedgerHandler::TimeSeries);
  routes.Get("/budget", &LedgerHandler::GetBudget);
  routes.Put("/budget", &LedgerHandler::SetBudget);
  routes.Get("/alerts", &LedgerHandler::ListAlerts);
  routes.Post("/alerts/:alert_id/resolve", &LedgerHandler::ResolveAlert);
  routes.Post("/cards", &LedgerHandler::SaveCard);
  routes.Get("/cards", &LedgerHandler::ListCards);
  routes.Delete("/cards/:card_id", &LedgerHandler::DeleteCard);
}

Result<Reply> LedgerHandler::AddEntry(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  // An amount must be present and above zero, so an expense is told from an income by its type and
  // not by a sign. The project is taken from the request, not from the body.
  const auto input = TRY(request.Bind<EntryInput>(
      Required(&EntryInput::type, &EntryInput::category, &EntryInput::amount),
      Gt(&EntryInput::amount, 0), Max(&EntryInput::amount, kMaxAmount)));
  return Ok(TRY(service_.AddEntry(request.context(), project, input)));
}

Result<Reply> LedgerHandler::ListEntries(Request& request) {
  const ledger::Period period = TRY(ReadPeriod(request));
  // The type and category are empty when not sent. The capped paging is kept in the query, so the
  // rows fetched and the paging reported in the reply agree.
  const ledger::ListQuery query{period, request.Query("type"), request.Query("category"),
                                ReadEntryPaging(request)};
  return Page(TRY(service_.entries().ListEntries(request.context(), query)), query.paging);
}

Result<Reply> LedgerHandler::Summary(Request& request) {
  const ledger::Period period = TRY(ReadPeriod(request));
  return Ok(TRY(service_.entries().ProjectSummary(request.context(), period)));
}

Result<Reply> LedgerHandler::Breakdown(Request& request) {
  const ledger::Period period = TRY(ReadPeriod(request));
  return Ok(TRY(service_.entries().CategoryBreakdown(request.context(), period)));
}

Result<Reply> LedgerHandler::TimeSeries(Request& request) {
  const ledger::Period period = TRY(ReadPeriod(request));
  // The granularity is handed over as sent, empty if absent; the service decides what it accepts.
  return Ok(
      TRY(service_.entries().TimeSeries(request.context(), period, request.Query("granularity"))));
}

Result<Reply> LedgerHandler::GetBudget(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  return Ok(TRY(service_.GetBudgetStatus(request.context(), project)));
}

Result<Reply> LedgerHandler::SetBudget(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  // A total of 0 is allowed, unlike an entry's amount.
  const auto body = TRY(request.Bind<BudgetRequest>(Gte(&BudgetRequest::total, 0)));
  const LocalBudget budget{project, body.total, body.warn_threshold, body.critical_threshold};
  return Ok(TRY(service_.SetLocalBudget(request.context(), budget)));
}

Result<Reply> LedgerHandler::ListAlerts(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  return Ok(TRY(watch_.ListAlerts(request.context(), project)));
}

Result<Reply> LedgerHandler::ResolveAlert(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  const uint64_t alert = TRY(LedgerRowID(request, "alert_id"));
  // The project goes along with the id because the number by itself does not say whose alert it
  // is.
  TRY(watch_.ResolveAlert(request.context(), project, alert));
  return OkWithMsg("预警已标记为解决");
}

Result<Reply> LedgerHandler::SaveCard(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  // The body is bound to the stored model itself, so it can carry a project_id of its own. One
  // that names another project is refused, and the field is then overwritten with the project
  // already checked, so an omitted one is filled in as well.
  auto card = TRY(request.Bind<model::DashboardCard>());
  if (card.title.empty()) return AppError(kErrValidation, "title 不能为空");
  TRY(RequireSameProjectIfNamed(request, card.project_id));
  card.project_id = project;
  // The body may be released because the checks are over and the card is the only thing still
  // needed; it is then moved, not copied, into the store.
  request.ReleaseBody();  // A long query or page is stored beside as little as can be.
  return Ok(TRY(cards_.SaveCard(request.context(), std::move(card))));
}

Result<Reply> LedgerHandler::ListCards(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  // A card may carry long texts, so the list is sent one card at a time.
  return StreamRows(request, cards_.ListCards(request.context(), project),
                    ledger::CardStore::Shown);
}

Result<Reply> LedgerHandler::DeleteCard(Request& request) {
  const uint64_t project = TRY(LedgerProject(request));
  const uint64_t card = TRY(LedgerRowID(request, "card_id"));
  TRY(cards_.DeleteCard(request.context(), project, card));
  return OkWithMsg("卡片已删除");
}

}  // namespace loom::corvane::handler
