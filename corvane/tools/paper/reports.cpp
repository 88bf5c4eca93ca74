/*
 * Builds the replies of the two reading tools from the project's book and its virtual pool.
 * ListPaperPositions returns a page of positions with totals over that page, while PaperPnlReport
 * combines the ledger's summary with sums, counts and recent fills of its own. Both compute from
 * stored marks and fetch no prices. The queries run one after another, and the first that fails
 * ends the report, apart from the time of the last update.
 */
#include "corvane/tools/paper/reports.h"

#include <algorithm>

#include "base/core/text.h"
#include "corvane/ledger/paper/amounts.h"
#include "corvane/tools/arguments/arguments.h"

namespace loom::corvane::tools {
namespace {

using model::PaperPositionStatus, paper::Round4;

// Takes the record by value, so the caller's own stays whole. It lets replies start from a full
// ledger record and leave out internal or renamed keys.
Json Without(Json record, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) record.Erase(key);
  return record;
}

Result<Json> RecentFills(const PaperCall& call) {
  const int64_t asked = call.arguments["recent_fills"].LenientInt().value_or(kDefaultPaperFills);
  Json fills = Json::Array();
  // Zero or less asks for no fills and skips the query. A missing or unreadable number has already
  // become the default of 10, and 500 is cut to 200.
  if (asked <= 0) return fills;
  const auto newest = call.book().Fills().Order("id DESC").Limit(std::min(asked, kMaxPaperRows));
  for (const auto& fill : TRY(newest.Find(), "取成交失败")) {
    fills.Push(Without(fill, {"project_id", "market_snapshot", "created_at"}));
  }
  return fills;
}

// Renames two of the pool's keys and adds the total. With 10000 at the start and an equity of
// 10060, the total is 60 and the percentage 0.6.
Json PoolFigures(const paper::PaperPool& pool) {
  const double total = pool.equity - pool.initial;
  return Without(pool, {"project_id", "initial", "max_drawdown_pct"})
      .Merge({{"initial_cash", pool.initial},
              {"drawdown_pct", pool.max_drawdown_pct},
              {"total_pnl", Round4(total)},
              {"total_pnl_pct", Round4(total / pool.initial * 100)}});
}

Result<Json> PositionFigures(const paper::Book& book) {
  const double realized = TRY(book.Positions().Sum("realized_pnl"), "汇总已实现盈亏失败");
  const int64_t open = TRY(book.Positions(PaperPositionStatus::kOpen).Count(), "数持仓失败");
  const int64_t closed =
      TRY(book.Positions(PaperPositionStatus::kClosed).Count(), "数已平仓位失败");
  // A failed query and a project without positions both give the zero time, which is shown as null
  // rather than as a date.
  const Time updated = book.Positions().Aggregate<Time>("MAX(updated_at)").value_or(Time());
  return Json{{"realized_pnl", Round4(realized)},
              {"open_positions", open},
              {"closed_positions", closed},
              {"marks_last_updated", updated.IsZero() ? Json() : Json(updated)}};
}

}  // namespace

Result<Json> ListPaperPositions(const PaperCall& call) {
  // A blank or missing status means open; case and outer spaces do not matter.
  const std::string status = FirstNonEmpty(
      {ToLower(Trim(GetArgString(call.arguments, "status"))), PaperPositionStatus::kOpen});
  if (!paper::IsPositionFilter(status)) {
    return Errorf("status 只允许 open/closed/all，当前 {}", Quote(status));
  }
  const int64_t asked = call.arguments["limit"].LenientInt().value_or(0);
  // Below 1 means "not given" and takes the default of 50, so 0 does not ask for an empty page;
  // 500 is cut to 200.
  const int64_t limit = asked < 1 ? kDefaultPaperPositions : std::min(asked, kMaxPaperRows);
  const auto positions =
      TRY(call.book().Positions(status).Order("id ASC").Limit(limit).Find(), "查询失败");
  const auto pool = TRY(paper::LoadPaperPool(call.ctx, call.db, call.project), "读虚拟资金池失败");

  Json rows = Json::Array();
  double unrealized = 0;
  double market_value = 0;
  for (const auto& position : positions) {
    rows.Push(Without(paper::PaperPositionView::Of(position), {"project_id", "created_at"})
                  .Set("settled_at", position.settled_at));
    // Closed positions are listed but add nothing to the totals. These cover only the rows within
    // the limit, so a short page gives smaller sums.
    if (position.status != PaperPositionStatus::kOpen) continue;
    unrealized += paper::UnrealizedPnl(position);
    market_value += paper::MarketValue(position);
  }
  return Json{{"status_filter", status},
              {"count", rows.size()},
              {"positions", rows},
              {"unrealized_pnl", Round4(unrealized)},
              {"market_value", Round4(market_value)},
              {"pool", pool},
              {"virtual_only", true},
              {"note", "标记价只随 paper_resolve_settlement 更新；本工具纯读，不碰真实账本。"}};
}

Result<Json> PaperPnlReport(const PaperCall& call) {
  const auto summary = TRY(paper::GetPaperSummary(call.ctx, call.db, call.project), "聚合失败");
  double unrealized = 0;
  // Summed from the summary's open positions, not from a page as in ListPaperPositions.
  for (const auto& view : summary.open_positions) unrealized += view.unrealized_pnl;

  Json report = PoolFigures(summary.pool);
  report.Merge(TRY(PositionFigures(call.book())));
  // Orders refused by a rule are counted here because the other order counts come from the
  // summary.
  const int64_t rule_rejected =
      TRY(call.book().Orders(model::PaperOrderStatus::kRejectedByRule).Count(), "数闸拒单失败");
  const Json recent_fills = TRY(RecentFills(call));
  return report.Merge(
      {{"unrealized_pnl", Round4(unrealized)},
       {"pending_orders", summary.pending_orders},
       {"filled_orders", summary.filled_orders},
       {"fills", summary.fills},
       {"rule_rejected", rule_rejected},
       {"recent_fills", recent_fills},
       {"virtual_only", true},
       {"note",
        "全部数字由服务端从 paper_* 表聚合（R9：盈亏绝不由模型计算）；刷新标记价与结算请调用 paper_resolve_settlement。"}});
}

}  // namespace loom::corvane::tools
