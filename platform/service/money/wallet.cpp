/*
 * Finds or creates a user's wallet row and applies journal lines to it. A change first gets the
 * row from EnsureBalanceTx and passes that copy to RecordTx, which computes the new balance from
 * it. A copy read without the lock, or used for a second line, would overwrite the change made in
 * between.
 */
#include "platform/service/money/wallet.h"

#include "base/core/number.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {
namespace {

using model::PlatformBalance, model::PlatformTransaction;

Result<PlatformBalance> FindOrCreate(const Context& ctx, const db::Database& db,
                                     const db::Query<PlatformBalance>& wallets, uint64_t user_id) {
  const auto row = wallets.Where("user_id = ?", user_id);
  if (const auto wallet = TRY(row.FirstOrNone(), "query balance")) return *wallet;
  // An insert that lost a race would spoil the surrounding transaction; this one cannot lose.
  PlatformBalance empty{.user_id = user_id};
  TRY(db.CreateIfAbsent(ctx, empty), "create balance");
  // Read back through the caller's query, so the row is the stored one, whoever inserted it, and
  // is locked if that query locks.
  return TRY(row.First(), "query balance");
}

}  // namespace

double InWalletPlaces(double yuan) { return RoundAsWritten(yuan, kWalletDecimals); }

Result<PlatformBalance> EnsureBalance(const Context& ctx, const db::Database& db,
                                      uint64_t user_id) {
  return FindOrCreate(ctx, db, db.From<PlatformBalance>(ctx), user_id);
}

Result<PlatformBalance> EnsureBalanceTx(const Context& ctx, const db::Database& tx,
                                        uint64_t user_id) {
  return FindOrCreate(ctx, tx, tx.From<PlatformBalance>(ctx).ForUpdate(), user_id);
}

Result<PlatformTransaction> RecordTx(const Context& ctx, const db::Database& tx,
                                     const PlatformBalance& wallet, PlatformTransaction line) {
  line.user_id = wallet.user_id;
  line.amount = InWalletPlaces(line.amount);
  // Rounded again because sums of doubles drift: 0.3 - 0.1 gives 0.19999999999999998, which is
  // stored as 0.2.
  line.balance_after = InWalletPlaces(wallet.balance + line.amount);
  if (line.balance_after < 0) return AppError(kErrInvalidRequest, "平台余额不足");
  // Both totals only grow: a line of -2.5 takes total_out from 10 to 12.5.
  const auto total =
      line.amount > 0 ? db::Assignment{"total_in", InWalletPlaces(wallet.total_in + line.amount)}
                      : db::Assignment{"total_out", InWalletPlaces(wallet.total_out - line.amount)};
  TRY(tx.From<PlatformBalance>(ctx).WhereID(wallet.id).Update(
          {{"balance", line.balance_after}, total}),
      "update balance");
  TRY(tx.Create(ctx, line), "create tx");
  return line;
}

}  // namespace loom::platform::service
