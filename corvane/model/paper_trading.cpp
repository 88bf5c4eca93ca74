/*
 * Describes the storage of simulated trading, from an order through its fills to the position they
 * belong to. A fill carries both order_id and position_id and so ties the two together, while
 * project_id is repeated in all three tables, so each can be filtered by project without a join.
 * Amounts, quantities and prices are doubles in memory but fixed-point in the tables, so a value
 * read back can differ slightly from the one saved.
 */
#include "corvane/model/paper_trading.h"

namespace loom::corvane::model {

const db::Table<PaperOrder>& PaperOrder::Table() {
  // The unique index on order_uid backs the idempotent placing of orders: a second insert with the
  // same uid fails even when two requests race. The longest status, rejected_by_rule, has 16
  // characters and fits the 24 allowed.
  static const db::Table<PaperOrder> table{
      "paper_orders",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index("idx_paper_order_project").NotNull(),
          COLUMN(order_uid).Varchar(64).Unique("idx_paper_order_uid").NotNull(),
          COLUMN(condition_id).Varchar(128).Index(),
          COLUMN(token_id).Varchar(80).Index(),
          COLUMN(category).Varchar(64),
          COLUMN(side).Varchar(8).Index(),
          COLUMN(outcome).Varchar(64),
          COLUMN(notional_usd).Decimal(14, 4).NotNull(),
          COLUMN(qty).Decimal(18, 6).NotNull(),
          COLUMN(max_loss_usd).Decimal(14, 4),
          COLUMN(prob).Decimal(8, 5),
          COLUMN(confidence).Decimal(8, 5),
          COLUMN(evidence_urls).Jsonb().Default("[]"),
          COLUMN(expires_at).Index(),
          COLUMN(audit_id).Index(),
          COLUMN(review_node_id).Index(),
          COLUMN(status).Varchar(24).Index().Default(PaperOrderStatus::kPendingReview),
          COLUMN(rule_reject).Varchar(255),
          COLUMN(created_by).Varchar(64),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<PaperFill>& PaperFill::Table() {
  // order_id is indexed but not unique, so the table itself allows an order several fills. fee_usd
  // keeps six decimals where an order's notional_usd keeps four: a fee of 0.001234 is stored
  // whole, but with four decimals it would become 0.0012.
  static const db::Table<PaperFill> table{
      "paper_fills",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(order_id).Index("idx_paper_fill_order").NotNull(),
          COLUMN(project_id).Index().NotNull(),
          COLUMN(position_id).Index(),
          COLUMN(price).Decimal(10, 6).NotNull(),
          COLUMN(qty).Decimal(18, 6).NotNull(),
          COLUMN(fee_usd).Decimal(14, 6),
          COLUMN(slippage_bps).Decimal(10, 4),
          COLUMN(filled_at).Index(),
          COLUMN(market_snapshot).Jsonb(),
          COLUMN(created_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

const db::Table<PaperPosition>& PaperPosition::Table() {
  // project_id and status name the same index, so it is one index over both, which suits a search
  // for a project's open positions. The quantity, price and profit columns are NotNull with a
  // default of 0, so sums over positions meet no nulls.
  static const db::Table<PaperPosition> table{
      "paper_positions",
      {
          COLUMN(id).PrimaryKey(),
          COLUMN(project_id).Index("idx_paper_pos_project_status").NotNull(),
          COLUMN(status)
              .Varchar(16)
              .Index("idx_paper_pos_project_status")
              .Default(PaperPositionStatus::kOpen),
          COLUMN(condition_id).Varchar(128).Index(),
          COLUMN(token_id).Varchar(80).Index(),
          COLUMN(outcome).Varchar(64),
          COLUMN(qty).Decimal(18, 6).NotNull().Default(0),
          COLUMN(avg_price).Decimal(10, 6).NotNull().Default(0),
          COLUMN(mark_price).Decimal(10, 6).NotNull().Default(0),
          COLUMN(realized_pnl).Decimal(14, 4).NotNull().Default(0),
          COLUMN(settled_at).Index(),
          COLUMN(resolution_ref).Varchar(160).Index(),
          COLUMN(created_at).Index(),
          COLUMN(updated_at),
          COLUMN(deleted_at).SoftDelete(),
      },
  };
  return table;
}

}  // namespace loom::corvane::model
