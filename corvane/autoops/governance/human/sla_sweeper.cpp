/*
 * Finds nodes whose deadline has passed and moves each on in a transaction of its own, then tells
 * people about it. A pass first collects ids without locks; MoveOn reads each node again under a
 * lock, changes it and saves it. Announce runs after that and works out from the saved state what
 * happened: timed out, chain exhausted or one step up.
 */
#include "corvane/autoops/governance/human/sla_sweeper.h"

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/human/node_notice.h"

namespace loom::corvane::autoops {
namespace {

using model::AutonomyLevel;
using model::HumanNodeStatus;
using model::HumanTaskNode;

// Serves both the pass and the locked second read, so the two agree on what is overdue. Nodes at
// L1 are left out.
db::Query<HumanTaskNode> Overdue(const Context& ctx, const db::Database& db) {
  return db.From<HumanTaskNode>(ctx)
      .Where("status IN (?, ?)", HumanNodeStatus::kPending, HumanNodeStatus::kWaitingOffline)
      .Where("autonomy_level <> ? AND escalate_at < ?", AutonomyLevel::kL1, db.Now());
}

std::vector<std::string> ChainOf(const HumanTaskNode& node) {
  return json::DecodeOr<std::vector<std::string>>(node.escalation_chain);
}

}  // namespace

int SLASweeper::SLASweep(const Context& ctx) const {
  const auto ids = Overdue(ctx, db_).Pluck<uint64_t>("id");
  if (!ids) {
    log::Warn("SLA扫描查询失败", {{"error", ids.error()}});
    return 0;
  }
  int moved = 0;
  for (const uint64_t id : *ids) {
    const auto node = MoveOn(ctx, id);
    if (!node) {
      log::Warn("SLA节点处理失败", {{"error", node.error()}, {"node_id", id}});
    } else if (*node) {
      // Outside the transaction, so the row lock is not held while a notice is being sent.
      Announce(ctx, **node);
      ++moved;
    }
  }
  return moved;
}

Result<std::optional<HumanTaskNode>> SLASweeper::MoveOn(const Context& ctx, uint64_t id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<std::optional<HumanTaskNode>> {
    // The overdue conditions are applied again under the lock. A node that was decided, or moved
    // on by another sweep, since the ids were read no longer matches and is left alone.
    auto node = TRY(Overdue(ctx, tx).WhereID(id).ForUpdate().FirstOrNone());
    if (!node) return node;
    // The wish to time out counts at L2 and L3; at other levels the node escalates even when the
    // flag is set.
    if (node->degraded && IsOneOf(node->autonomy_level, {AutonomyLevel::kL2, AutonomyLevel::kL3})) {
      node->autonomy_level = AutonomyLevel::kL1;
      node->status = HumanNodeStatus::kTimedOut;
    } else {
      Escalate(*node);
    }
    TRY(tx.Save(ctx, *node));
    return node;
  });
}

void SLASweeper::Escalate(HumanTaskNode& node) const {
  // Must come first: the comparison below relies on a level that is not negative and on a chain
  // filled from the defaults where possible.
  RepairChain(node);
  // With three entries the level goes 0, 1, 2, and the next overdue pass marks the node escalated.
  // The signed size matters: an empty chain gives -1, so the node is escalated at once, where an
  // unsigned size would wrap to a huge number.
  if (node.escalation_level < std::ssize(ChainOf(node)) - 1) {
    ++node.escalation_level;
    // Counted from now, not from the missed deadline, so a late pass still leaves the next level
    // its full time.
    node.escalate_at = db_.Now() + Seconds(static_cast<double>(node.sla));
  } else {
    node.status = HumanNodeStatus::kEscalated;
  }
}

// Rows of older versions may hold no chain, a damaged one or a negative level.
void SLASweeper::RepairChain(HumanTaskNode& node) const {
  const log::Field node_id{"node_id", node.id};
  const log::Field project_id{"project_id", node.project_id};
  if (ChainOf(node).empty()) {
    // An empty text or "[]" is plainly no chain; other text that yields no entries is damaged, and
    // is logged before it may be replaced.
    if (!IsOneOf(node.escalation_chain, {"", "[]"})) {
      log::Warn("SLA升级链：escalation_chain 为脏值（非空但解析不出数组）——按空链处理",
                {node_id, project_id, {"escalation_chain", node.escalation_chain}});
    }
    if (!config_.escalation_default.empty()) {
      node.escalation_chain = json::Encode(config_.escalation_default);
      log::Warn("SLA升级链为空：已按 EscalationDefault 就地补链（FIX-011 历史脏数据自愈）",
                {node_id, project_id, {"chain", config_.escalation_default}});
    }
  }
  if (node.escalation_level < 0) {
    log::Warn("SLA升级链：escalation_level 越界（负值脏行）——已钳制为 0，按首级继续升级",
              {node_id,
               project_id,
               {"escalation_level", node.escalation_level},
               {"chain_len", ChainOf(node).size()}});
    node.escalation_level = 0;
  }
}

void SLASweeper::Announce(const Context& ctx, const HumanTaskNode& node) const {
  if (node.status == HumanNodeStatus::kTimedOut) {
    log::Info("SLA超时降级: L2/L3→L1", {{"node_id", node.id}});
    return;
  }
  const auto chain = ChainOf(node);
  if (node.status == HumanNodeStatus::kEscalated) {
    // The chain can still be empty when the configuration has no default either, so the status
    // text then stands in as the target.
    NotifyEscalation(ctx, node, chain.empty() ? node.status : chain.back(),
                     "SLA 升级链已耗尽，节点已标记需人工介入（escalated），请立即处理");
    log::Warn("SLA升级链耗尽: 已通知人工兜底", {{"node_id", node.id}});
    return;
  }
  // The index lies within the chain, because Escalate raises the level only while it is below the
  // last entry.
  const std::string& target = chain[static_cast<size_t>(node.escalation_level)];
  NotifyEscalation(ctx, node, target,
                   fmt::format("节点已升级至 {}，请尽快处理（下一截止: {}）", target,
                               node.escalate_at->Format("%Y-%m-%d %H:%M")));
  log::Info("SLA升级链: 升级到下一级",
            {{"node_id", node.id}, {"level", node.escalation_level}, {"target", target}});
}

void SLASweeper::NotifyEscalation(const Context& ctx, const HumanTaskNode& node,
                                  std::string_view target, std::string_view detail) const {
  const std::string content = fmt::format("节点ID: {} | 升级目标: {} | 当前层级: {} | {}", node.id,
                                          target, node.escalation_level, detail);
  // The node's new state is already saved, so a failed notice is logged and does not undo the
  // step.
  log::WarnIfFailed(SendNodeNotice(ctx, notifier_, node, "SLA升级", content), "SLA升级通知发送失败",
                    {{"node_id", node.id}});
}

}  // namespace loom::corvane::autoops
