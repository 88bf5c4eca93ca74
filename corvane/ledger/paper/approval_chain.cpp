/*
 * Decides whether an order may be filled by checking the order itself and then the review node it
 * names. AssertFillable loads the node by the order's review_node_id, compares project, status and
 * handler, and hands over to AssertRefersToOrder, which reads the node's raci JSON. The first
 * mismatch returns an error. Nothing is written, so a fill can run the check inside its own
 * transaction.
 */
#include "corvane/ledger/paper/approval_chain.h"

#include <string>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "corvane/autoops/governance/human/node_request.h"

namespace loom::corvane::paper {
namespace {

using model::HumanTaskNode, model::PaperOrder;

// Gives text for a string or a number, because order_uid is compared as text: the number 12 and
// the string " 12 " both become "12".
std::string RaciRefToString(const Json& value) {
  // A parsed number keeps the digits it was written with, which a double would round.
  if (value.IsNumber() && !value.NumberText().empty()) return Trim(value.NumberText());
  return value.IsNumber() ? FormatDecimal(value.Double()) : Trim(value.String());
}

Result<void> AssertRefersToOrder(const HumanTaskNode& node, const PaperOrder& order) {
  const Json raci = Json::ParseOrNull(node.raci);
  const std::string type = raci["_ref_type"].String();
  // When both keys are present, _ref_key wins and _ref_id is not compared.
  const std::string ref =
      FirstNonEmpty({RaciRefToString(raci["_ref_key"]), RaciRefToString(raci["_ref_id"])});
  if (type.empty() && ref.empty()) return {};

  if (type != autoops::NodeRefType::kPaperOrder) {
    return Errorf(
        "paper: 审批节点 id={} 的 raci._ref_type={} 不是 paper_order ⇒ 该节点不是为这笔模拟盘单建的，拿来凑数即审批链伪造",
        node.id, Quote(type));
  }
  if (ref.empty()) {
    return Errorf(
        "paper: 审批节点 id={} 标了 _ref_type=paper_order 却取不到 _ref_key/_ref_id ⇒ 无法证明它为本单 {} 把关，拒成交（旧版在此静默跳过比对）",
        node.id, order.order_uid);
  }
  if (ref != order.order_uid) {
    return Errorf(
        "paper: 审批节点反向键={} 与本单 order_uid={} 不符 ⇒ 该节点是为**另一单**建的，拒成交",
        Quote(ref), Quote(order.order_uid));
  }
  return {};
}

}  // namespace

Result<void> AssertFillable(const Context& ctx, const db::Database& db, const PaperOrder& order) {
  if (order.status != model::PaperOrderStatus::kApproved) {
    return Errorf("paper: 未批准不得成交（C2 王牌断言）：order {} status={}，期望 approved",
                  order.order_uid, order.status);
  }
  if (order.review_node_id == 0) {
    return Errorf("paper: order {} 无 review_node_id，无法证明谁批准 ⇒ 拒成交", order.order_uid);
  }
  const auto node = TRY(db.From<HumanTaskNode>(ctx).WhereID(order.review_node_id).First(),
                        "paper: 审批节点 id={} 不存在（订单 {} 的审批链断裂）",
                        order.review_node_id, order.order_uid);
  // The node keeps its project as text, so the order's number is converted first: 7 matches "7",
  // while a padded " 7" would not.
  if (node.project_id != std::to_string(order.project_id)) {
    return Errorf("paper: 审批节点 id={} 属于项目 {}，与本单项目 {} 不一致 ⇒ 跨项目审批，拒成交",
                  node.id, Quote(node.project_id), order.project_id);
  }
  if (node.status != model::HumanNodeStatus::kDone) {
    return Errorf("paper: 审批节点 id={} status={}（非 done）⇒ 未批准，拒成交", node.id,
                  node.status);
  }
  if (!IsBlank(node.handler) && node.handler == order.created_by) {
    return Errorf("paper: 审批节点处理人与提交方同为 {} ⇒ 自批，拒成交", node.handler);
  }
  return AssertRefersToOrder(node, order);
}

}  // namespace loom::corvane::paper
