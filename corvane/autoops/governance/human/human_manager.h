#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "base/task/task_group.h"
#include "corvane/autoops/governance/human/approvers.h"
#include "corvane/autoops/governance/human/human_config.h"
#include "corvane/autoops/governance/human/lease_manager.h"
#include "corvane/autoops/governance/human/linkage.h"
#include "corvane/autoops/governance/human/node_request.h"
#include "corvane/autoops/governance/human/sla_sweeper.h"
#include "corvane/config/row_room.h"
#include "corvane/notify/notification_sender.h"

namespace loom::corvane::autoops {

// An empty task or status matches every node.
struct NodeListFilter {
  std::string project_id;
  std::string task_id;
  std::string status;
  Paging paging;
};

// Keeps the nodes in which people decide. A node is changed only while its row is locked, so of
// two decisions at once the second meets the outcome of the first. What a node and a decision
// keep of their texts is weighed against the project's room in `rows` (config::RowRoom), and one
// past it is refused and writes nothing. Thread-safe.
class HumanManager final : public HumanNodeCreator {
 public:
  HumanManager(db::Database db, const config::RowRoom& rows, notify::NotificationSender& notifier,
               Clock& clock, HumanConfig config = {});

  // The approvers open nodes themselves, and so are installed afterwards, during start-up.
  void SetConnectorAuditApprover(ConnectorAuditApprover& approver);
  void SetPaperOrderApprover(PaperOrderApprover& approver);

  Result<std::optional<model::HumanTaskNode>> CreateNode(const Context& ctx,
                                                         CreateNodeRequest request) override;

  // The ids of a page of nodes, newest first: a node may carry long texts, so a list reads them
  // by these ids from Nodes, a batch at a time.
  Result<db::Paged<uint64_t>> ListNodeIDs(const Context& ctx, const NodeListFilter& filter) const;
  // Of whichever project; ErrorKind::kNotFound when there is none.
  Result<model::HumanTaskNode> GetNode(const Context& ctx, uint64_t id) const;
  // Every node, as GetNode reads it.
  db::Query<model::HumanTaskNode> Nodes(const Context& ctx) const;

  // The two decisions give the node as they left it. They do not ask whether the operator is
  // entitled (see OperatorCanHandle), and refuse a closed node with kErrStateConflict.

  // Approves. A double-signed node stays open until as many distinct operators have approved as it
  // has approvers.
  Result<model::HumanTaskNode> CompleteNode(const Context& ctx, uint64_t id, std::string_view reply,
                                            std::string_view operator_name);
  // One rejection closes the node, whatever signatures it holds.
  Result<model::HumanTaskNode> RejectNode(const Context& ctx, uint64_t id,
                                          std::string_view operator_name, std::string_view reason);

  // Stores a reply without deciding.
  Result<void> DepositReply(const Context& ctx, uint64_t id, std::string_view reply) const;

  // Raises the escalation level by hand and gives the new one. The node becomes due for the SLA
  // sweep, unless the sweep would close it.
  Result<int64_t> EscalateNode(const Context& ctx, uint64_t id) const;

  const LeaseManager& leases() const { return leases_; }
  const SLASweeper& sla_sweeper() const { return sla_sweeper_; }

  void StartSweepers();
  // Ends the sweepers.
  void Stop();
  // Waits a bounded time for what decisions have set in motion. Belongs after the last request.
  void FinishFollowUps();

 private:
  using NodeChange = std::function<Result<void>(const db::Database& tx, model::HumanTaskNode&)>;

  // Gives the open node that the draft repeats, or else creates the draft; true when it did.
  Result<bool> CreateUnlessOpen(const Context& ctx, model::HumanTaskNode& node) const;
  std::optional<model::HumanTaskNode> FindOpenDuplicate(const Context& ctx, const db::Database& db,
                                                        const model::HumanTaskNode& draft) const;
  Result<void> RefreshDescription(const Context& ctx, const db::Database& db,
                                  model::HumanTaskNode& node, const std::string& description) const;
  Result<model::HumanTaskNode> ChangeLocked(const Context& ctx, uint64_t id,
                                            const NodeChange& change) const;
  // ChangeLocked, where the change keeps `bytes` more of the node's project.
  Result<model::HumanTaskNode> ChangeKept(const Context& ctx, uint64_t id, uint64_t bytes,
                                          const NodeChange& change) const;
  Result<bool> AddSignature(model::HumanTaskNode& node, std::string_view operator_name) const;
  void NotifyNode(const Context& ctx, const model::HumanTaskNode& node);
  // The same, to `channels`, which the notice takes over.
  void NotifyNode(const Context& ctx, const model::HumanTaskNode& node,
                  std::vector<std::string> channels);
  void SinkExperience(const Context& ctx, const model::HumanTaskNode& node) const;
  void Link(const Context& ctx, const model::HumanTaskNode& node, const NodeDecision& decision);
  void FollowUp(const Context& origin, const std::function<void(const Context&)>& work);

  const db::Database db_;
  const config::RowRoom& rows_;
  notify::NotificationSender& notifier_;
  Clock& clock_;
  const HumanConfig config_;
  const LeaseManager leases_;
  const SLASweeper sla_sweeper_;
  NodeLinkage linkage_;
  TaskGroup follow_ups_{"human node follow-ups"};
  TaskGroup sweepers_{"human node sweepers"};
};

}  // namespace loom::corvane::autoops
