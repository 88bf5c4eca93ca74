#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/model/wallet.h"
#include "platform/repository/listing.h"
#include "platform/service/money/balance_alerts.h"
#include "platform/service/money/wallet_watch.h"

namespace loom::platform::service {

struct RechargeRequest {
  double amount = 0;
  std::string description;
  std::string reference;
};
JSON_FIELDS(RechargeRequest, amount, description, reference);

struct ConsumeRequest {
  uint64_t project_id = 0;
  uint64_t company_id = 0;
  std::string category;
  double amount = 0;
  std::string description;
  std::string reference;
};
JSON_FIELDS(ConsumeRequest, project_id, company_id, category, amount, description, reference);

// An empty field is no filter.
struct TransactionFilter {
  std::string type;
  std::string category;
  TimeRange period;
};

// What users do with their own wallets. The wallet row's lock orders all changes to it, also across
// processes. Thread-safe.
class LedgerService {
 public:
  LedgerService(db::Database db, const WalletWatch& watch) : db_(std::move(db)), watch_(watch) {}

  Result<model::PlatformBalance> GetBalance(const Context& ctx, uint64_t user_id) const;
  Result<void> SetAlertThreshold(const Context& ctx, uint64_t user_id, double threshold) const;
  Result<AlertState> CheckAlert(const Context& ctx, uint64_t user_id) const;

  // A reference that was recharged before credits nothing and gives the earlier line.
  Result<model::PlatformTransaction> Recharge(const Context& ctx, uint64_t user_id,
                                              const RechargeRequest& request) const;
  // An exhausted wallet has `watch` pause its owner's work.
  Result<model::PlatformTransaction> Consume(const Context& ctx, uint64_t user_id,
                                             const ConsumeRequest& request) const;
  Result<db::Paged<model::PlatformTransaction>> ListTransactions(const Context& ctx,
                                                                 uint64_t user_id,
                                                                 const TransactionFilter& filter,
                                                                 const Paging& paging) const;

 private:
  db::Database db_;
  const WalletWatch& watch_;
};

}  // namespace loom::platform::service
