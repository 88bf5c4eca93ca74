#include "corvane/evo/org_chart.h"

#include <map>
#include <optional>

namespace loom::corvane::evo {
namespace {

using model::OrgChartNode;

Result<uint64_t> AddNode(const Project& project, OrgChartNode node) {
  node.project_id = project.project_id;
  TRY(project.db.Create(project.ctx, node));
  return node.id;
}

OrgChartNode NodeOf(const model::Agent& agent) {
  return {.node_type = ChartNodeType::kRole, .role_key = agent.role, .agent_id = agent.agent_id};
}

// The root is the project's parentless node with the lowest id, whatever its kind. Only a chart
// without one gets a root, made from the first manager.
Result<uint64_t> EnsureOrgChartRoot(const Project& project) {
  const auto root = TRY(project.Of<OrgChartNode>().Where("parent_id IS NULL").FirstOrNone());
  if (root) return root->id;
  const model::Agent manager = TRY(Managers(project).First(), "无管理者 Agent，无法建立组织根节点");
  return AddNode(project, NodeOf(manager));
}

// Parents are linked once all nodes exist, since a parent may be younger than its child.
Result<void> ReplaceNodes(const Project& tx, const std::vector<OrgChartNode>& snapshot) {
  TRY(tx.Of<OrgChartNode>().Delete());
  std::map<uint64_t, uint64_t> new_ids;
  for (const OrgChartNode& old : snapshot) {
    new_ids[old.id] = TRY(AddNode(tx, {.node_type = old.node_type,
                                       .role_key = old.role_key,
                                       .agent_id = old.agent_id,
                                       .sort_order = old.sort_order}));
  }
  for (const OrgChartNode& old : snapshot) {
    if (!old.parent_id || !new_ids.contains(*old.parent_id)) continue;
    const auto node = tx.Of<OrgChartNode>().WhereID(new_ids[old.id]);
    TRY(node.Update({{"parent_id", new_ids[*old.parent_id]}}));
  }
  return {};
}

}  // namespace

db::Query<model::Agent> Managers(const Project& project) {
  return project.Of<model::Agent>().Where("type = ?", model::AgentType::kManager);
}

Result<void> CreateOrgChartNode(const Project& project, const model::Agent& agent) {
  OrgChartNode node = NodeOf(agent);
  // Failing to get a root is tolerated, so it must not spoil the caller's transaction.
  if (const auto root = Atomically(project, EnsureOrgChartRoot)) node.parent_id = *root;
  return project.Create(node);
}

Result<int64_t> RestoreOrgChart(const Project& project, const std::vector<OrgChartNode>& snapshot) {
  const auto ids = TRY(project.Of<OrgChartNode>().Pluck<uint64_t>("id"));
  TRY(Atomically(project, [&](const Project& tx) { return ReplaceNodes(tx, snapshot); }));
  return std::ranges::count_if(ids, [&](uint64_t id) {
    return std::ranges::find(snapshot, id, &OrgChartNode::id) == snapshot.end();
  });
}

}  // namespace loom::corvane::evo
