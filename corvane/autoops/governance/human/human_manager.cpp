/*
 * Stores the tasks that wait for a person's decision and sets off what follows from each decision.
 * A draft is weighed against its project's room, then either joins an open node that it repeats or
 * becomes a new row, which is announced. Approval and rejection hand a closure to ChangeKept,
 * which weighs the new text and runs the closure in ChangeLocked under a row lock. Notices,
 * experience records and linkage start after that transaction has committed, through FollowUp, so
 * their failure cannot undo a decision. At shutdown, Stop ends the periodic sweeps, while
 * FinishFollowUps waits for the work that decisions began.
 */
#include "corvane/autoops/governance/human/human_manager.h"

#include <array>
#include <memory>
#include <utility>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/autoops/governance/human/node_draft.h"
#include "corvane/autoops/governance/human/node_notice.h"
#include "corvane/autoops/governance/human/raci.h"
#include "corvane/errors/errors.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::autoops {
namespace {

using model::HumanNodeStatus;
using model::HumanTaskNode;

// Bounds two waits: follow-up work that has to run on the caller's thread, and the wait for
// running follow-ups in FinishFollowUps.
constexpr Duration kFollowUpWait = 10s;
// A node in one of these statuses can still be decided, and a repeated draft joins it. Done and
// rejected are left out, so a closed node does not stop a new one with the same title.
constexpr std::array kOpenStatuses = {HumanNodeStatus::kPending, HumanNodeStatus::kWaitingOffline,
                                      HumanNodeStatus::kEscalated};

}  // namespace

// The sub-managers are built from the members, not from the parameters, which have been moved from
// by then. LeaseManager keeps references to config_ and rows_, so config_ has to stay declared
// ahead of leases_ in the class.
HumanManager::HumanManager(db::Database db, const config::RowRoom& rows,
                           notify::NotificationSender& notifier, Clock& clock, HumanConfig config)
    : db_(std::move(db)),
      rows_(rows),
      notifier_(notifier),
      clock_(clock),
      config_(std::move(config)),
      leases_(db_, rows_, config_),
      sla_sweeper_(db_, notifier, config_),
      linkage_(notifier) {}

void HumanManager::SetConnectorAuditApprover(ConnectorAuditApprover& approver) {
  linkage_.SetConnectorAuditApprover(approver);
}

void HumanManager::SetPaperOrderApprover(PaperOrderApprover& approver) {
  linkage_.SetPaperOrderApprover(approver);
}

Result<std::optional<HumanTaskNode>> HumanManager::CreateNode(const Context& ctx,
                                                              CreateNodeRequest request) {
  // Copied because the request is moved into DraftNode below, while the closing log line still
  // needs its type.
  const std::string node_type = request.node_type;
  // Its notice is sent to its channels as they are read, so that a long name is not held again
  // beside the node that keeps it.
  std::vector<std::string> channels;
  channels.reserve(request.notify_channels.size());
  for (const std::string& given : request.notify_channels) {
    channels.push_back(notify::ChannelNameAsRead(given));
  }
  auto node = DraftNode(ctx, db_, config_, std::move(request));
  if (!node) return node;
  // The whole draft is weighed, even if it turns out to repeat an open node, because that is
  // learned only inside the callback, under the lock.
  const uint64_t kept = node->title.size() + node->desc.size() + node->notify_channels.size() +
                        node->email.size() + node->raci.size() + node->escalation_chain.size();
  bool created = false;
  TRY(rows_.Keep(ctx, node->project_id, kept, [&]() -> Result<void> {
    created = TRY(CreateUnlessOpen(ctx, *node));
    return {};
  }));
  // CreateUnlessOpen has by now replaced the draft with the open node, so the caller gets the
  // existing id. Its people were told when it was created, and no second notice goes out.
  if (!created) return *node;
  NotifyNode(ctx, *node, std::move(channels));
  log::Info("人工处理节点已创建", {{"node_id", node->id},
                                   {"node_type", node_type},
                                   {"level", node->autonomy_level},
                                   {"channel", node->channel}});
  return node;
}

// Works on `node` in place: after success it holds either the created row or the open node that
// was found. A blank title identifies nothing, so such drafts skip the lock and the lookup, and
// two of them give two nodes.
Result<bool> HumanManager::CreateUnlessOpen(const Context& ctx, HumanTaskNode& node) const {
  if (IsBlank(node.title)) {
    TRY(db_.Create(ctx, node), "创建人工节点失败");
    return true;
  }
  // Two drafts of one title at once: the second finds the node of the first.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<bool> {
    // The lock has to come before the lookup. Otherwise two drafts could both find nothing and
    // both create, and a row lock would not help, since there is no row to lock yet. The key holds
    // project and title, so unrelated drafts do not wait for each other.
    TRY(tx.AdvisoryLock(ctx, fmt::format("human_node:{}:{}", node.project_id, node.title)));
    if (auto open = FindOpenDuplicate(ctx, tx, node)) {
      TRY(RefreshDescription(ctx, tx, *open, node.desc), "刷新同题人工节点描述失败");
      node = *std::move(open);
      return false;
    }
    TRY(tx.Create(ctx, node), "创建人工节点失败");
    return true;
  });
}

// The title alone is not enough: whoever knew it could then rewrite what an approver is shown.
std::optional<HumanTaskNode> HumanManager::FindOpenDuplicate(const Context& ctx,
                                                             const db::Database& db,
                                                             const HumanTaskNode& draft) const {
  // Without this, all untitled nodes of a project would count as namesakes.
  if (IsBlank(draft.title)) return std::nullopt;
  const auto namesakes = db.From<HumanTaskNode>(ctx)
                             .Where("project_id = ? AND title = ?", draft.project_id, draft.title)
                             .Where("status IN ?", kOpenStatuses)
                             .Order("id DESC")
                             .Find();
  if (!namesakes) {
    log::Warn("人工节点同题去重查询失败，按新建处理（去重是幂等增强，绝不因它丢单）",
              {{"error", namesakes.error()}, {"project_id", draft.project_id}});
    return std::nullopt;
  }
  // The reference lies inside the RACI text, so it is compared here and not in the query. Task and
  // reference must both agree: the same title under tasks t1 and t2 stays two nodes. Rows come by
  // descending id, so the newest match wins.
  const NodeRef ref = Raci::ParseRef(draft.raci);
  for (const HumanTaskNode& node : *namesakes) {
    if (node.task_id == draft.task_id && Raci::ParseRef(node.raci) == ref) return node;
  }
  return std::nullopt;
}

Result<void> HumanManager::RefreshDescription(const Context& ctx, const db::Database& db,
                                              HumanTaskNode& node,
                                              const std::string& description) const {
  // An empty description in the draft keeps the stored one, and an equal one saves the write.
  if (description.empty() || description == node.desc) return {};
  // Updates the one column through the caller's handle, which is the transaction holding the title
  // lock. The copy in memory is then brought into line, because CreateNode returns it.
  TRY(db.From<HumanTaskNode>(ctx).WhereID(node.id).Update({{"desc", description}}));
  node.desc = description;
  log::Info("同题人工节点已存在且未终结：复用既有节点并刷新描述（FIX-011 去重，不再造单）",
            {{"node_id", node.id}, {"title", node.title}});
  return {};
}

// The id breaks ties between nodes created at the same instant. Without it their order could
// differ between queries, and a node could show up on two pages or on none.
Result<db::Paged<uint64_t>> HumanManager::ListNodeIDs(const Context& ctx,
                                                      const NodeListFilter& filter) const {
  const Paging paging = filter.paging.Normalized(Paging::kDefaultSize, INT64_MAX);
  return db_.From<HumanTaskNode>(ctx)
      .Where("project_id = ?", filter.project_id)
      .WhereIfSet("task_id = ?", filter.task_id)
      .WhereIfSet("status = ?", filter.status)
      .Order("created_at DESC, id DESC")
      .PluckPage<uint64_t>("id", paging.page, paging.per_page);
}

Result<HumanTaskNode> HumanManager::GetNode(const Context& ctx, uint64_t id) const {
  return db_.From<HumanTaskNode>(ctx).WhereID(id).First();
}

db::Query<HumanTaskNode> HumanManager::Nodes(const Context& ctx) const {
  return db_.From<HumanTaskNode>(ctx);
}

// A caller who goes away must not interrupt the commit, or a decision could be stored and yet never
// be followed up.
Result<HumanTaskNode> HumanManager::ChangeLocked(const Context& ctx, uint64_t id,
                                                 const NodeChange& change) const {
  return db_.Transaction(ctx.Detached(), [&](const db::Database& tx) -> Result<HumanTaskNode> {
    // The row is locked as it is read, so `change` judges the current status. If two people
    // approve at once, the second waits here, then reads the status that the first one left. An
    // error from `change` leaves the transaction as a failure, so a refused decision stores
    // nothing.
    auto node = TRY(tx.From<HumanTaskNode>(ctx).WhereID(id).ForUpdate().First(), "获取节点失败");
    TRY(change(tx, node));
    return node;
  });
}

Result<HumanTaskNode> HumanManager::ChangeKept(const Context& ctx, uint64_t id, uint64_t bytes,
                                               const NodeChange& change) const {
  // This read is unlocked and serves only to learn whose room to weigh against; an unknown id
  // already fails here. The node's state must not be taken from it, as ChangeLocked reads the row
  // again under the lock.
  const std::string project = TRY(GetNode(ctx, id)).project_id;
  HumanTaskNode changed;
  TRY(rows_.Keep(ctx, project, bytes, [&]() -> Result<void> {
    changed = TRY(ChangeLocked(ctx, id, change));
    return {};
  }));
  return changed;
}

// Gives whether the node now has all the signatures that it needs.
Result<bool> HumanManager::AddSignature(HumanTaskNode& node, std::string_view operator_name) const {
  Raci raci = Raci::Parse(node.raci);
  // Either the node's own flag or its type, if configured as risky, asks for several signatures.
  const bool risky =
      raci.require_double_sign || IsOneOf(raci.node_type, config_.double_sign_risk_types);
  // With fewer than two approvers there is no second person to wait for, so one approval suffices.
  // No signer is recorded in the RACI on this path.
  if (!risky || raci.approvers.size() < 2) return true;
  // Checked before the name is added, so one person cannot supply both signatures.
  if (IsOneOf(operator_name, raci.approved_signers)) {
    return AppErrorf(kErrStateConflict, "双签复核：操作者 {} 已经批准过，需要第二个独立复核人",
                     operator_name);
  }
  raci.approved_signers.emplace_back(operator_name);
  node.raci = raci.Encode();
  // With two approvers, the first signature gives 1 >= 2, false, and the node stays open; a second
  // operator's gives 2 >= 2, true. Only the number is compared here, not whether the signers are
  // the named approvers.
  return raci.approved_signers.size() >= raci.approvers.size();
}

Result<HumanTaskNode> HumanManager::CompleteNode(const Context& ctx, uint64_t id,
                                                 std::string_view reply,
                                                 std::string_view operator_name) {
  const auto approve = [&](const db::Database& tx, HumanTaskNode& node) -> Result<void> {
    // Has to be asked inside the closure, under the row lock; asked earlier, the answer could be
    // out of date by the time of the save.
    if (!IsOneOf(node.status, kOpenStatuses)) {
      return AppErrorf(kErrStateConflict,
                       "节点状态 {} 不允许完成操作（终态不可重开；escalated 属挂起等人工，可批）",
                       node.status);
    }
    // Comes before any other change to the node, so a repeated signer is refused with nothing
    // saved.
    const bool fully_signed = TRY(AddSignature(node, operator_name));
    node.reply_content = reply;
    node.handler = operator_name;
    // Until the last signature the status stays as it was, for example escalated, and handled_at
    // is not set. Reply and handler are saved each time, so they are those of the latest signer.
    if (fully_signed) {
      node.status = HumanNodeStatus::kDone;
      node.handled_at = tx.Now();
    }
    TRY(tx.Save(ctx, node), "{}", fully_signed ? "保存节点完成状态失败" : "保存双签进度失败");
    return {};
  };
  // The signer joins the node's RACI.
  const HumanTaskNode node =
      TRY(ChangeKept(ctx, id, reply.size() + 2 * operator_name.size(), approve));

  // A partial approval is stored but decides nothing yet: the channels are notified again for the
  // next signer, and neither experience nor linkage is set off.
  if (node.status != HumanNodeStatus::kDone) {
    const Raci raci = Raci::Parse(node.raci);
    log::Info("双签复核：等待下一位审批人", {{"node_id", id},
                                             {"operator", operator_name},
                                             {"approved", raci.approved_signers.size()},
                                             {"total", raci.approvers.size()}});
    NotifyNode(ctx, node);
    return node;
  }
  // The node is captured by value because the work may outlive this call. It also uses `this`, so
  // the manager has to outlive its follow-ups.
  FollowUp(ctx, [this, node](const Context& task) { SinkExperience(task, node); });
  Link(ctx, node, {.approved = true, .operator_name = node.handler, .comment = node.reply_content});
  log::Info("人工处理节点已完成", {{"node_id", id}, {"operator", operator_name}});
  return node;
}

Result<HumanTaskNode> HumanManager::RejectNode(const Context& ctx, uint64_t id,
                                               std::string_view operator_name,
                                               std::string_view reason) {
  const auto reject = [&](const db::Database& tx, HumanTaskNode& node) -> Result<void> {
    if (!IsOneOf(node.status, kOpenStatuses)) {
      return AppErrorf(kErrStateConflict,
                       "节点状态 {} 不允许拒绝操作（终态不可重开；escalated 属挂起等人工，可拒）",
                       node.status);
    }
    // Signatures already in the RACI are left there but have no say.
    node.status = HumanNodeStatus::kRejected;
    node.reply_content = fmt::format("拒绝：{}（操作者：{}）", reason, operator_name);
    node.handler = operator_name;
    node.handled_at = tx.Now();
    TRY(tx.Save(ctx, node), "保存节点拒绝状态失败");
    return {};
  };
  // The operator's name is counted twice because it is stored twice, as the handler and within the
  // reply text. A reason of 40 bytes from an operator of 5 weighs 50.
  const HumanTaskNode node =
      TRY(ChangeKept(ctx, id, reason.size() + 2 * operator_name.size(), reject));

  // Linkage gets the bare reason, not the stored reply with its added wording. Unlike an approval,
  // a rejection leaves no experience record.
  Link(ctx, node,
       {.approved = false, .operator_name = node.handler, .comment = std::string(reason)});
  log::Info("人工处理节点已拒绝",
            {{"node_id", id}, {"operator", operator_name}, {"reason", reason}});
  return node;
}

Result<void> HumanManager::DepositReply(const Context& ctx, uint64_t id,
                                        std::string_view reply) const {
  // Finds the project to weigh against, and turns an unknown id into an error before the update,
  // whose row count is not looked at. The status is not examined.
  const std::string project = TRY(GetNode(ctx, id), "获取节点失败").project_id;
  TRY(rows_.Keep(ctx, project, reply.size(),
                 [&]() -> Result<void> {
                   TRY(db_.From<HumanTaskNode>(ctx).WhereID(id).Update({{"reply_content", reply}}));
                   return {};
                 }),
      "保存回复沉淀失败");
  log::Info("回复已沉淀到人工节点", {{"node_id", id}});
  return {};
}

Result<int64_t> HumanManager::EscalateNode(const Context& ctx, uint64_t id) const {
  // Adds no text, so ChangeLocked is used without weighing. Because the level is read under the
  // lock, two raises at once from level 1 give 2 and 3, not 2 twice.
  const auto raise = [&](const db::Database& tx, HumanTaskNode& node) {
    ++node.escalation_level;
    // Setting the time to now makes the node due at the next sweep. A degraded node keeps its
    // time, since the sweep would close it.
    if (!node.degraded) node.escalate_at = tx.Now();
    return tx.Save(ctx, node);
  };
  return TRY(ChangeLocked(ctx, id, raise)).escalation_level;
}

void HumanManager::NotifyNode(const Context& ctx, const HumanTaskNode& node) {
  NotifyNode(ctx, node, NotifyChannelsOf(node));
}

void HumanManager::NotifyNode(const Context& ctx, const HumanTaskNode& node,
                              std::vector<std::string> named_channels) {
  if (named_channels.empty()) return;
  // std::function needs a callable that can be copied, and copies of this one share the list
  // through the pointer. The work moves the list out when it runs, so it must run no more than
  // once.
  auto channels = std::make_shared<std::vector<std::string>>(std::move(named_channels));
  // What the notice names is kept for it once, however often its work is copied, and none of the
  // node's other long texts; its channels, read once, move on into the notice.
  auto named = std::make_shared<HumanTaskNode>();
  named->id = node.id;
  named->project_id = node.project_id;
  named->title = node.title;
  // The content is built now, on the caller's thread, so the work needs nothing more from the full
  // node.
  FollowUp(ctx, [this, notice = std::shared_ptr<const HumanTaskNode>(std::move(named)),
                 channels = std::move(channels),
                 content = BuildNotifyContent(node)](const Context& task) {
    log::WarnIfFailed(
        SendNodeNotice(task, notifier_, *notice, "人工处理", content, std::move(*channels)),
        "发送通知失败", {{"node_id", notice->id}});
  });
}

void HumanManager::SinkExperience(const Context& ctx, const HumanTaskNode& node) const {
  if (node.reply_content.empty()) return;
  // The record goes to the first responsible role; with none named, the role id stays empty.
  const auto responsible = Raci::Parse(node.raci).responsible;
  model::RoleExperience experience{
      .role_id = responsible.empty() ? "" : responsible.front(),
      .task_id = node.task_id,
      .content = fmt::format("人工处理记录[{}]: {}", node.title, node.reply_content),
      .source = model::ExperienceSource::kHumanReply,
  };
  // Returns before the count below, so a record that was not written takes no room.
  if (const auto stored = db_.Create(ctx, experience); !stored) {
    log::Warn("经验沉淀写入失败", {{"error", stored.error()}, {"node_id", node.id}});
    return;
  }
  // Sunk by the engine from a reply that was weighed as it came: counted, never refused.
  rows_.Stored(node.project_id,
               experience.task_id.size() + experience.content.size() + experience.source.size());
  log::Info("经验已沉淀", {{"node_id", node.id}, {"role_id", experience.role_id}});
}

void HumanManager::Link(const Context& ctx, const HumanTaskNode& node,
                        const NodeDecision& decision) {
  // Node and decision are copied, since the caller's may be gone when the work runs.
  FollowUp(ctx, [this, node, decision](const Context& task) {
    linkage_.Dispatch(task, node, decision);
  });
}

// Work that follows a stored decision is never dropped: without a thread it runs on the caller's.
void HumanManager::FollowUp(const Context& origin,
                            const std::function<void(const Context&)>& work) {
  // The fallback is detached so that a departing caller does not cancel it, and carries a time
  // limit because the request now waits for it.
  if (!follow_ups_.Spawn(origin, work)) work(origin.Detached().WithTimeout(kFollowUpWait));
}

// Both sweeps run in a task group of their own, so Stop can end them without touching follow-ups
// still under way.
void HumanManager::StartSweepers() {
  sweepers_.Every(clock_, config_.sla_check_interval,
                  [this](const Context& ctx) { sla_sweeper_.SLASweep(ctx); });
  sweepers_.Every(clock_, config_.lease_sweep_interval,
                  [this](const Context& ctx) { leases_.RecycleExpiredLeases(ctx); });
}

void HumanManager::Stop() {
  sweepers_.Stop();
  log::Info("HumanManager stopped");
}

void HumanManager::FinishFollowUps() {
  // Work still running after the wait is logged by number and then stopped, so that shutdown does
  // not hang on a slow receiver.
  if (!follow_ups_.Wait(Context::Background().WithTimeout(kFollowUpWait))) {
    log::Warn("human node follow-ups still running at shutdown, cancelling them",
              {{"count", follow_ups_.running()}});
  }
  follow_ups_.Stop();
}

}  // namespace loom::corvane::autoops
