/*
 * Grades a wallet against zero and its own threshold, and keeps a record of the low or empty
 * states found after spending. The recording path locks the wallet, grades it, looks up the newest
 * record of the same tier and adds another only when that one is old enough. The read path grades
 * without the lock and attaches the newest record of the tier. Both use one grading function, so
 * they agree on what counts as low.
 */
#include "platform/service/money/balance_alerts.h"

#include "base/log/log.h"
#include "platform/service/money/wallet.h"

namespace loom::platform::service {
namespace {

using model::AlertType, model::BalanceAlertRecord, model::PlatformBalance;

constexpr Duration kQuietPeriod = 6h;

// An AlertType, or empty.
std::string TierOf(const PlatformBalance& wallet) {
  // Zero is tested first, so an empty wallet is suspended even with a threshold of 0. With a
  // threshold of 10, a balance of 10 gives no alert, 9.99 the threshold one and 0 the suspend one.
  if (wallet.balance <= 0) return AlertType::kSuspend;
  return wallet.balance < wallet.alert_threshold ? AlertType::kThreshold : "";
}

std::string MessageFor(const PlatformBalance& wallet, std::string_view tier) {
  if (tier == AlertType::kSuspend)
    return fmt::format("余额已耗尽（{:.2f} 元），实例将被熔断暂停，请充值恢复", wallet.balance);
  return fmt::format("余额 {:.2f} 元已低于预警阈值 {:.2f} 元，请及时充值", wallet.balance,
                     wallet.alert_threshold);
}

Result<std::optional<BalanceAlertRecord>> LatestAlertRecord(const Context& ctx,
                                                            const db::Database& db,
                                                            uint64_t user_id,
                                                            std::string_view tier) {
  return db.From<BalanceAlertRecord>(ctx)
      .Where("user_id = ? AND alert_type = ?", user_id, tier)
      .Order("created_at DESC, id DESC")
      .FirstOrNone();
}

// The wallet's lock keeps simultaneous debits from each recording one. Gives the wallet's tier.
Result<std::string> RecordAlert(const Context& ctx, const db::Database& tx, uint64_t user_id,
                                uint64_t project_id) {
  const PlatformBalance wallet = TRY(EnsureBalanceTx(ctx, tx, user_id));
  std::string tier = TierOf(wallet);
  if (tier.empty()) return tier;
  const auto latest = TRY(LatestAlertRecord(ctx, tx, user_id, tier));
  // The tier is returned even when nothing is recorded, so callers learn of an exhausted wallet
  // each time. The period runs per tier: a threshold record an hour old does not hold back the
  // first suspend record.
  if (latest && tx.Now() - latest->created_at < kQuietPeriod) return tier;

  TRY(tx.Create(ctx, BalanceAlertRecord{.user_id = user_id,
                                        .project_id = project_id,
                                        .alert_type = tier,
                                        .balance = wallet.balance,
                                        .message = MessageFor(wallet, tier)}));
  log::Warn(
      "platform balance alert recorded",
      {{"user", user_id}, {"project", project_id}, {"tier", tier}, {"balance", wallet.balance}});
  return tier;
}

}  // namespace

Result<AlertState> CheckAlert(const Context& ctx, const db::Database& db, uint64_t user_id) {
  const PlatformBalance wallet = TRY(EnsureBalance(ctx, db, user_id));
  AlertState state{
      .balance = wallet.balance, .threshold = wallet.alert_threshold, .alert_type = TierOf(wallet)};
  if (state.alert_type.empty()) return state;
  state.alert = true;
  // An alert can be on without a record, as when the threshold was raised above the balance and
  // nothing was spent since.
  if (const auto latest = TRY(LatestAlertRecord(ctx, db, user_id, state.alert_type))) {
    state.alerted_at = latest->created_at;
    state.alert_balance = latest->balance;
    state.message = latest->message;
  }
  return state;
}

bool RecordBalanceAlertIfNeeded(const Context& ctx, const db::Database& db, uint64_t user_id,
                                uint64_t project_id) {
  // The debit stands even if its caller has left.
  const Context lasting = ctx.Detached();
  const auto tier = db.Transaction(lasting, [&](const db::Database& tx) {
    return RecordAlert(lasting, tx, user_id, project_id);
  });
  log::ErrorIfFailed(tier, "record balance alert failed", {{"user", user_id}});
  // A failed transaction counts as not exhausted, even if only the insert failed.
  return tier && *tier == AlertType::kSuspend;
}

}  // namespace loom::platform::service
