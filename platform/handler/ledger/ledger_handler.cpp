#include "platform/handler/ledger/ledger_handler.h"

namespace loom::platform::handler {
namespace {

constexpr int64_t kLinesPerPage = 50;

struct ThresholdRequest {
  double threshold = 0;
};
JSON_FIELDS(ThresholdRequest, threshold);

}  // namespace

void LedgerHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.api.Group("/ledger", this);
  routes.Get("/balance", &LedgerHandler::GetBalance);
  routes.Put("/balance/threshold", &LedgerHandler::SetAlertThreshold);
  routes.Post("/recharge", &LedgerHandler::Recharge);
  routes.Post("/consume", &LedgerHandler::Consume);
  routes.Get("/transactions", &LedgerHandler::ListTransactions);
  routes.Get("/alert", &LedgerHandler::CheckAlert);
}

Result<Reply> LedgerHandler::GetBalance(Request& request) const {
  return Ok(TRY(ledger_.GetBalance(request.context(), GetUserID(request))));
}

Result<Reply> LedgerHandler::SetAlertThreshold(Request& request) const {
  const auto body = TRY(request.Bind<ThresholdRequest>(Gte(&ThresholdRequest::threshold, 0)));
  TRY(ledger_.SetAlertThreshold(request.context(), GetUserID(request), body.threshold));
  return OkWithMsg("预警阈值已更新");
}

Result<Reply> LedgerHandler::Recharge(Request& request) const {
  using Body = service::RechargeRequest;
  const auto body = TRY(request.Bind<Body>(Required(&Body::amount), Gt(&Body::amount, 0)));
  return Ok(TRY(ledger_.Recharge(request.context(), GetUserID(request), body)));
}

Result<Reply> LedgerHandler::Consume(Request& request) const {
  const auto body = TRY(request.Bind<service::ConsumeRequest>());
  return Ok(TRY(ledger_.Consume(request.context(), GetUserID(request), body)));
}

Result<Reply> LedgerHandler::ListTransactions(Request& request) const {
  const service::TransactionFilter filter{.type = request.Query("type"),
                                          .category = request.Query("category"),
                                          .period = TimeRangeOf(request)};
  const Paging paging = PagingOf(request, kLinesPerPage);
  const auto lines =
      TRY(ledger_.ListTransactions(request.context(), GetUserID(request), filter, paging));
  return Page(lines.list, lines.total, paging.EffectivePage(), paging.EffectiveSize());
}

Result<Reply> LedgerHandler::CheckAlert(Request& request) const {
  return Ok(TRY(ledger_.CheckAlert(request.context(), GetUserID(request))));
}

}  // namespace loom::platform::handler
