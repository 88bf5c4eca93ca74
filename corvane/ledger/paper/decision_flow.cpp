/*
 * Carries a reviewer's verdict to the order it concerns. Both public methods first resolve the
 * project and order_uid texts to a stored order through LocateOrder, then record the verdict with
 * ApplyOrderDecision. Approval goes on to fill the order, while rejection ends there. Each step
 * returns its error at once, so a later step runs only on the success of the earlier ones.
 */
#include "corvane/ledger/paper/decision_flow.h"

#include <algorithm>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/ledger/paper/fills.h"

namespace loom::corvane::paper {
namespace {

// Why a text is no unsigned 64-bit number, as a number parser says it.
std::string_view UnsignedParseError(std::string_view text) {
  // Called once parsing has failed, so a text made of digits alone can only be too large, as
  // 18446744073709551616 is. An empty text, a sign or a letter is a syntax error.
  const bool digits = !text.empty() && std::ranges::all_of(text, IsAsciiDigit);
  return digits ? "value out of range" : "invalid syntax";
}

}  // namespace

Result<void> PaperDecisionFlow::ApprovePaperOrder(const Context& ctx, std::string_view project_id,
                                                  std::string_view order_uid,
                                                  std::string_view operator_name,
                                                  std::string_view /*comment*/) {
  const auto order = TRY(LocateOrder(ctx, project_id, order_uid, "批准"));
  // Has to come before the fill, which accepts approved orders only. Calling the method again does
  // not repeat a failed fill, because an order that is already approved is refused here.
  TRY(ApplyOrderDecision(ctx, db_, order.id, order.project_id, Decision::kApprove, operator_name),
      "paper: 批准腿裁决未落库（order_uid={}, project={}）", order.order_uid, order.project_id);

  // Fee, slippage and time keep their defaults, so the fill costs nothing extra and is dated at
  // the present. The snapshot records where the price came from and who decided.
  const FillInput input{.order_id = order.id,
                        .project_id = order.project_id,
                        .price = order.prob,
                        .snapshot = {{"price_source", "paper_orders.prob"},
                                     {"decided_by", Trim(operator_name)},
                                     {"via", "human_task_node_terminal_dispatch"}}};
  const auto fill = TRY(
      FillPaperOrder(ctx, db_, input),
      "paper: 单据已批准（status=approved）但成交失败 ⇒ 停在 approved，审批不回滚、节点不重开（D1）：order_uid={} price={:.6f}",
      order.order_uid, order.prob);
  log::Info(
      "paper: 人工批准已落成成交（paper_fills + paper_positions 各一行，订单 approved→filled）",
      {{"order_id", order.id},
       {"project_id", order.project_id},
       {"order_uid", order.order_uid},
       {"fill_id", fill.id},
       {"position_id", fill.position_id},
       {"price", fill.price},
       {"qty", fill.qty}});
  return {};
}

Result<void> PaperDecisionFlow::RejectPaperOrder(const Context& ctx, std::string_view project_id,
                                                 std::string_view order_uid,
                                                 std::string_view operator_name,
                                                 std::string_view /*comment*/) {
  const auto order = TRY(LocateOrder(ctx, project_id, order_uid, "拒绝"));
  // A rejected order cannot be filled later, since a fill requires the approved status.
  const auto decided = TRY(
      ApplyOrderDecision(ctx, db_, order.id, order.project_id, Decision::kReject, operator_name),
      "paper: 拒绝腿裁决未落库（order_uid={}, project={}）", order.order_uid, order.project_id);
  log::Info("paper: 人工拒绝已落单据终态（rejected，永不成交）", {{"order_id", order.id},
                                                                  {"project_id", order.project_id},
                                                                  {"order_uid", order.order_uid},
                                                                  {"status", decided.status}});
  return {};
}

Result<model::PaperOrder> PaperDecisionFlow::LocateOrder(const Context& ctx,
                                                         std::string_view project_id,
                                                         std::string_view order_uid,
                                                         std::string_view arm) const {
  // Both texts are trimmed before use, so " 7 " finds project 7, but the message below quotes the
  // project as it was received.
  const std::string uid = Trim(order_uid);
  if (uid.empty()) return Errorf("paper: {}腿缺 order_uid ⇒ 不知裁哪张单，拒绝盲动", arm);
  const std::string digits = Trim(project_id);
  const auto project = ParseUint(digits);
  // Treats an unreadable id and a literal 0 alike. The message still tells them apart: 0 was
  // parsed without an error and is reported as <nil>.
  if (project.value_or(0) == 0) {
    return Errorf("paper: {}腿的项目归属 {} 不是有效正整数 ID ⇒ 跨项目/无归属单据一律拒（err={}）",
                  arm, Quote(project_id), project ? "<nil>" : UnsignedParseError(digits));
  }
  // A failed query returns here with its own error, whereas a search that finds nothing gives an
  // empty result and is reported below. The search covers the given project, so another project's
  // order with the same uid is not found.
  const auto order =
      TRY(FindOrderByUID(ctx, db_, *project, uid),
          "paper: {}腿按 order_uid 取单失败（project={} uid={}）", arm, *project, uid);
  if (order) return *order;
  return Errorf(
      "paper: {}腿指到一张不存在的单（project={} order_uid={}）⇒ 节点与单据的反向绑定已断，拒绝按「最新一单」猜一张来裁",
      arm, *project, uid);
}

}  // namespace loom::corvane::paper
