/*
 * Lets a user read, recharge and spend from a wallet, set its alert threshold and list its
 * journal. Both changes of the balance validate the request first, then open one transaction that
 * locks the wallet and hands a line to RecordTx, so that balance and line are stored together or
 * not at all. The wallet watch follows successful spending only; a recharge does not call it.
 */
#include "platform/service/money/ledger_service.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "platform/errors/errors.h"
#include "platform/service/money/wallet.h"

namespace loom::platform::service {
namespace {

using model::PlatformBalance, model::PlatformTransaction, model::SpendingCategory,
    model::TransactionType;

// A refused category is echoed whole, but one longer than its column, which is cut.
std::string EchoedCategory(std::string_view category) {
  if (db::CheckTextLength(PlatformTransaction::Table(), "category", category))
    return std::string(category);
  return Echoed(category);
}

// Inclusive: exactly 1,000,000 yuan passes, anything above is refused.
constexpr double kMaxRecharge = 1'000'000;
constexpr std::string_view kCategories[] = {SpendingCategory::kToken, SpendingCategory::kImage,
                                            SpendingCategory::kVideo, SpendingCategory::kServer,
                                            SpendingCategory::kOther};

// Lookups and listings both start from this query, which confines them to one user's lines. A
// recharge reference that another user has used is therefore no match.
db::Query<PlatformTransaction> JournalOf(const Context& ctx, const db::Database& db,
                                         uint64_t user_id) {
  return db.From<PlatformTransaction>(ctx).Where("user_id = ?", user_id);
}

}  // namespace

Result<PlatformBalance> LedgerService::GetBalance(const Context& ctx, uint64_t user_id) const {
  return EnsureBalance(ctx, db_, user_id);
}

Result<void> LedgerService::SetAlertThreshold(const Context& ctx, uint64_t user_id,
                                              double threshold) const {
  // Read first so that a user without a wallet gets a row for the update to find. The update names
  // only the threshold, so a debit that lands in between keeps its new balance.
  const PlatformBalance wallet = TRY(EnsureBalance(ctx, db_, user_id));
  TRY(db_.From<PlatformBalance>(ctx).WhereID(wallet.id).Update({{"alert_threshold", threshold}}));
  return {};
}

Result<AlertState> LedgerService::CheckAlert(const Context& ctx, uint64_t user_id) const {
  // The qualifier is needed: inside the class the bare name finds this method, which hides the
  // free function.
  return service::CheckAlert(ctx, db_, user_id);
}

Result<PlatformTransaction> LedgerService::Recharge(const Context& ctx, uint64_t user_id,
                                                    const RechargeRequest& request) const {
  if (request.amount > kMaxRecharge)
    return AppErrorf(kErrInvalidRequest, "单笔充值金额不能超过 {:.0f} 元", kMaxRecharge);
  // An amount that the wallet's places keep as nothing would credit nothing: it is refused as the
  // binding refuses an amount of 0 or less.
  if (InWalletPlaces(request.amount) <= 0) return AppError(kErrBindJSON, "「金额」必须大于 0");
  // A text too long for its column is refused before it is looked up or copied on to the row.
  TRY(db::CheckTextLength(PlatformTransaction::Table(), "description", request.description));
  TRY(db::CheckTextLength(PlatformTransaction::Table(), "reference", request.reference));
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<PlatformTransaction> {
    // The lock must come before the lookup. Two simultaneous recharges with one reference queue
    // here, and the second then finds the first one's line; looked up before the lock, both could
    // find nothing and both credit.
    const PlatformBalance wallet = TRY(EnsureBalanceTx(ctx, tx, user_id));
    // Without a reference there is nothing to compare, so each such request credits anew.
    if (!request.reference.empty()) {
      const auto same =
          JournalOf(ctx, tx, user_id)
              .Where("type = ? AND reference = ?", TransactionType::kRecharge, request.reference);
      // Only type and reference are compared: a resend with a different amount also gets the
      // earlier line, unchanged.
      if (const auto earlier = TRY(same.FirstOrNone(), "query recharge reference")) return *earlier;
    }
    return RecordTx(ctx, tx, wallet,
                    {.type = TransactionType::kRecharge,
                     .category = SpendingCategory::kOther,
                     .amount = request.amount,
                     .description = FirstNonEmpty({request.description, "用户充值"}),
                     .reference = request.reference});
  });
}

Result<PlatformTransaction> LedgerService::Consume(const Context& ctx, uint64_t user_id,
                                                   const ConsumeRequest& request) const {
  // Also one that the wallet's places keep as nothing.
  if (InWalletPlaces(request.amount) <= 0)
    return AppError(kErrInvalidRequest, "消费金额必须为正数");
  if (!IsOneOf(request.category, kCategories))
    return AppError(kErrInvalidRequest, "非法的消费类别: " + EchoedCategory(request.category));
  // The sign makes it a debit: a request for 12.5 becomes a line of -12.5, which RecordTx adds to
  // the balance. The reference is stored without a lookup, so unlike a recharge, the same request
  // sent twice debits twice.
  const PlatformTransaction debit{
      .company_id = request.company_id,
      .project_id = request.project_id,
      .type = TransactionType::kConsume,
      .category = request.category,
      .amount = -request.amount,
      .description = FirstNonEmpty({request.description, request.category + " 消费"}),
      .reference = request.reference};
  auto line = db_.Transaction(ctx, [&](const db::Database& tx) -> Result<PlatformTransaction> {
    return RecordTx(ctx, tx, TRY(EnsureBalanceTx(ctx, tx, user_id)), debit);
  });
  // The watch locks the same wallet in a transaction of its own, so it has to wait until this one
  // has ended and released the row.
  if (line) watch_.Check(ctx, user_id, request.project_id);
  return line;
}

Result<db::Paged<PlatformTransaction>> LedgerService::ListTransactions(
    const Context& ctx, uint64_t user_id, const TransactionFilter& filter,
    const Paging& paging) const {
  const auto lines = JournalOf(ctx, db_, user_id)
                         .WhereIfSet("type = ?", filter.type)
                         .WhereIfSet("category = ?", filter.category);
  return paging.NewestFirst(filter.period.Apply(lines));
}

}  // namespace loom::platform::service
