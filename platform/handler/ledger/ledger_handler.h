#pragma once

#include "platform/handler/handler.h"
#include "platform/service/money/ledger_service.h"

namespace loom::platform::handler {

// The logged-in user's wallet, under /ledger.
class LedgerHandler {
 public:
  explicit LedgerHandler(const service::LedgerService& ledger) : ledger_(ledger) {}

  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> GetBalance(Request& request) const;
  Result<Reply> SetAlertThreshold(Request& request) const;
  Result<Reply> Recharge(Request& request) const;
  Result<Reply> Consume(Request& request) const;
  Result<Reply> ListTransactions(Request& request) const;
  Result<Reply> CheckAlert(Request& request) const;

  const service::LedgerService& ledger_;
};

}  // namespace loom::platform::handler
