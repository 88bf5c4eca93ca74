#include "platform/service/money/billing_service.h"

#include <optional>

#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "platform/errors/errors.h"
#include "platform/service/money/wallet.h"

namespace loom::platform::service {
namespace {

using model::TokenBillingReport;

constexpr double kTokensPerPrice = 1'000'000;

struct Settlement {
  double stored_cost = 0;
  std::optional<uint64_t> charged_user;  // Nothing when the report had been paid before.
};

double CostOf(const protocol::PlatformReportRequest& report, const model::UnitPrice& prices) {
  const auto priced = [](int64_t tokens, double price) {
    return static_cast<double>(tokens) / kTokensPerPrice * price;
  };
  return priced(report.input_tokens, prices.input_per_m) +
         priced(report.output_tokens, prices.output_per_m) +
         priced(report.cache_read_tokens, prices.cache_read_per_m);
}

Error InsufficientBalance(const model::Project& project, double balance, double cost) {
  return AppErrorf(
      kErrInsufficientBalance,
      "项目 {} 的 owner {} 平台余额 {:.4f} 元不足以支付本批 {:.4f} 元：请先充值（POST /api/v1/ledger/recharge），上报器会按 report_id 幂等自动补结",
      project.id, project.owner_id, balance, cost);
}

Result<void> Charge(const Context& ctx, const db::Database& tx, const model::Project& project,
                    const model::PlatformBalance& wallet, const TokenBillingReport& report) {
  const auto line = TRY(RecordTx(ctx, tx, wallet,
                                 {.company_id = project.company_id,
                                  .project_id = project.id,
                                  .type = model::TransactionType::kConsume,
                                  .category = model::SpendingCategory::kToken,
                                  .amount = -report.cost,
                                  .description = "token 计费批次 " + report.report_id,
                                  .reference = report.report_id}));
  TRY(tx.From<TokenBillingReport>(ctx).WhereID(report.id).Update({{"tx_id", line.id}}),
      "update report tx_id");
  TRY(repository::RecalcUsedAmountTx(ctx, tx, project.id), "accrue project budget");
  return {};
}

// `report` bears the cost rounded to the wallet's places; the balance must cover `cost` unrounded.
Result<Settlement> Settle(const Context& ctx, const db::Database& tx, TokenBillingReport report,
                          double cost) {
  const auto stored = tx.From<TokenBillingReport>(ctx).Where("report_id = ?", report.report_id);
  if (const auto paid = TRY(stored.FirstOrNone())) return Settlement{paid->cost};

  const auto project = TRY_OR(repository::ProjectRepository(tx).FindByID(ctx, report.project_id),
                              Errorf("project not found: {}", report.project_id));
  const auto wallet = TRY(EnsureBalanceTx(ctx, tx, project.owner_id));
  // The lock's last holder may have paid this very report, and drained the wallet by it.
  if (const auto paid = TRY(stored.FirstOrNone())) return Settlement{paid->cost};
  if (cost > wallet.balance) return InsufficientBalance(project, wallet.balance, cost);

  // Another owner's wallet does not order us, so the unique report id has the last word.
  if (!TRY(tx.CreateIfAbsent(ctx, report, {"report_id"})))
    return Settlement{TRY(stored.First()).cost};
  TRY(Charge(ctx, tx, project, wallet, report));
  return Settlement{TRY(stored.First()).cost, project.owner_id};
}

}  // namespace

Result<SettleResult> BillingService::SettleTokenReport(
    const Context& ctx, const protocol::PlatformReportRequest& report, uint64_t instance_id) const {
  if (report.input_tokens < 0 || report.output_tokens < 0 || report.cache_read_tokens < 0)
    return AppError(kErrInvalidRequest, "token 用量不能为负数");
  // A report id too long for its column is refused before the report is copied to be settled.
  TRY(db::CheckTextLength(TokenBillingReport::Table(), "report_id", report.report_id));
  const double cost = CostOf(report, prices_);
  const TokenBillingReport priced{.project_id = report.project_id,
                                  .instance_id = instance_id,
                                  .report_id = report.report_id,
                                  .report_from = report.report_from,
                                  .report_to = report.report_to,
                                  .input_tokens = report.input_tokens,
                                  .output_tokens = report.output_tokens,
                                  .cache_read_tokens = report.cache_read_tokens,
                                  // Rounded once, as the report's column would round it, before
                                  // the journal and the wallet see it, so that a tie at the next
                                  // place cannot go one way in one and the other in another.
                                  .cost = InWalletPlaces(cost),
                                  .unit_price_snapshot = json::Encode(prices_)};
  const auto settled =
      db_.Transaction(ctx, [&](const db::Database& tx) { return Settle(ctx, tx, priced, cost); });
  if (!settled) {
    // The wallet may have been empty before any report of this project was paid, or hold less
    // than this one costs.
    if (const auto* app = settled.error().app(); app && app->code == kErrInsufficientBalance)
      WatchOwnerOf(ctx, report.project_id, /*refused=*/true);
    return settled.error();
  }
  const auto& [stored_cost, charged_user] = *settled;
  // Before the fuse, which tells the engine nothing, can take the project out of the running. A
  // report paid before may have lost its answer before its watch, as before its fuse.
  if (charged_user) {
    watch_.Check(ctx, *charged_user, report.project_id);
  } else {
    WatchOwnerOf(ctx, report.project_id, /*refused=*/false);
  }
  // An answer lost after the commit makes the resend a duplicate, and the engine may go away before
  // it hears either: so the fuse runs for each and depends on neither.
  log::ErrorIfFailed(fuse_.CheckBudgetStatus(ctx.Detached(), report.project_id),
                     "budget fuse check failed after settle", {{"project", report.project_id}});
  return SettleResult{report.report_id, stored_cost,
                      charged_user ? SettleStatus::kSettled : SettleStatus::kDuplicated};
}

void BillingService::WatchOwnerOf(const Context& ctx, uint64_t project_id, bool refused) const {
  const auto project = repository::ProjectRepository(db_).FindByID(ctx.Detached(), project_id);
  if (!log::ErrorIfFailed(project, "read project for wallet watch failed",
                          {{"project", project_id}}))
    return;
  if (refused) {
    watch_.CheckRefusal(ctx, project->owner_id, project_id);
  } else {
    watch_.Check(ctx, project->owner_id, project_id);
  }
}

}  // namespace loom::platform::service
