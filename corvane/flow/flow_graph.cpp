#include "corvane/flow/flow_graph.h"

#include <algorithm>
#include <set>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/flow/condition.h"
#include "corvane/flow/flow_yaml.h"

namespace loom::corvane::flow {
namespace {

using Nodes = std::map<std::string, ParsedNode>;

// An instance keeps the node that it is at in a column of this many characters; a longer id could
// never be one, and each copy of it in the graph and its summary would be as long.
constexpr size_t kLongestNodeID = 64;

Error ParseError(std::string_view node_id, std::string_view message) {
  return Errorf("[node={}] {}", node_id, message);
}

Result<void> ValidateNodeType(const NodeYAML& node) {
  if (node.type == NodeType::kBranch) {
    if (node.conditions.empty()) return ParseError(node.id, "branch 节点缺少 conditions");
  } else if (node.type == NodeType::kExecute) {
    if (node.agent.empty()) return ParseError(node.id, "execute 节点缺少 agent 字段");
  } else if (node.type == NodeType::kApproval) {
    if (node.approver.empty()) return ParseError(node.id, "approval 节点缺少 approver 字段");
  } else if (node.type != NodeType::kWait) {
    return ParseError(node.id, "未知的节点类型: " + node.type);
  }
  return {};
}

// Also those without a target.
std::vector<Edge> WrittenEdges(const NodeYAML& node) {
  if (node.type == NodeType::kWait) return {{EdgeKind::kOnComplete, node.on_complete}};
  if (node.type == NodeType::kExecute) return {{EdgeKind::kNext, node.next}};
  if (node.type == NodeType::kApproval) {
    return {{EdgeKind::kOnApprove, node.on_approve}, {EdgeKind::kOnReject, node.on_reject}};
  }
  std::vector<Edge> edges;
  for (const auto& [when, next] : node.conditions)
    edges.push_back({EdgeKind::kCondition, next, when});
  return edges;
}

// A node's description, which may be long, moves out of `written` into its node.
Result<Nodes> BuildNodes(std::vector<NodeYAML>& written) {
  Nodes nodes;
  for (NodeYAML& node : written) {
    if (node.id.empty()) return Error("存在 ID 为空的节点");
    if (CountChars(node.id) > kLongestNodeID) {
      return Errorf("节点 ID 长度不能超过 {} 个字符", kLongestNodeID);
    }
    if (nodes.contains(node.id)) return ParseError(node.id, "重复的节点 ID");
    TRY(ValidateNodeType(node));
    nodes[node.id] = {node.id, node.type, node.agent, node.approver, std::move(node.description)};
  }
  for (const NodeYAML& node : written) {
    for (const Edge& edge : WrittenEdges(node)) {
      if (edge.to.empty()) {
        if (edge.kind == EdgeKind::kCondition) return ParseError(node.id, "branch 条件缺少 next");
        continue;
      }
      if (!nodes.contains(edge.to)) {
        // A target longer than any id is named by its beginning, not echoed whole.
        return ParseError(node.id, "目标节点不存在: " + CutChars(edge.to, kLongestNodeID, "..."));
      }
      nodes[node.id].next.push_back(edge);
    }
  }
  return nodes;
}

// For each node, the nodes that lead to it and have not been put in order yet.
using Blockers = std::map<std::string, std::set<std::string>>;

// Every node left has a blocker that is left too, so a walk against the edges closes a circle.
Error DescribeCycle(const Blockers& left) {
  std::vector<std::string> walk{left.begin()->first};
  for (std::set<std::string> seen; seen.insert(walk.back()).second;) {
    walk.push_back(*left.at(walk.back()).begin());
  }
  walk.erase(walk.begin(), std::ranges::find(walk, walk.back()));
  std::ranges::reverse(walk);
  return Error("检测到循环依赖: " + Join(walk, " -> "));
}

Result<std::vector<std::string>> TopoSort(const Nodes& nodes) {
  Blockers blockers;
  for (const auto& [id, node] : nodes) {
    for (const Edge& edge : node.next) {
      if (edge.kind != EdgeKind::kOnReject) blockers[edge.to].insert(id);
    }
  }
  std::vector<std::string> order;
  for (const auto& [id, node] : nodes) {
    if (!blockers.contains(id)) order.push_back(id);
  }
  for (size_t done = 0; done < order.size(); ++done) {
    const ParsedNode& node = nodes.at(order[done]);
    for (const Edge& edge : node.next) {
      const auto target = blockers.find(edge.to);
      if (target == blockers.end() || !target->second.erase(node.id) || !target->second.empty())
        continue;
      order.push_back(edge.to);
      blockers.erase(target);
    }
  }
  if (!blockers.empty()) return DescribeCycle(blockers);
  return order;
}

}  // namespace

Result<FlowGraph> ParseFlow(std::string_view yaml) {
  FlowYAML written = TRY(DecodeFlowYAML(yaml));
  if (written.nodes.empty()) return Error("流程没有节点");
  FlowGraph graph{.name = std::move(written.name),
                  .description = std::move(written.description),
                  .start_id = written.nodes.front().id};
  graph.nodes = TRY(BuildNodes(written.nodes));
  graph.order = TRY(TopoSort(graph.nodes));
  return graph;
}

std::string FlowGraph::Summary() && {
  // The free texts, which may be long, move into the tree rather than being copied into it, and the
  // tree lets go of each as it is written.
  std::string flow_name = std::exchange(name, {}),
              flow_description = std::exchange(description, {});
  std::vector<std::string> node_descriptions;
  for (auto& [id, node] : nodes) node_descriptions.push_back(std::exchange(node.description, {}));
  Json summary = *this;
  nodes.clear();
  summary.Set("name", std::move(flow_name)).Set("description", std::move(flow_description));
  auto texts = node_descriptions.begin();
  for (Json::Member& node : summary.Find("nodes")->members()) {
    node.value.Set("description", std::move(*texts++));
  }
  return std::move(summary).Encode();
}

Result<std::string> FlowGraph::NextNode(const std::string& current, std::string_view edge_kind,
                                        const Json& context) const {
  const auto node = nodes.find(current);
  if (node == nodes.end()) return ParseError(current, "节点不存在");
  for (const Edge& edge : node->second.next) {
    const bool taken = edge.kind == EdgeKind::kCondition
                           ? EvalCondition(edge.when, context)
                           : edge_kind.empty() || edge.kind == edge_kind;
    if (taken) return edge.to;
  }
  return "";
}

}  // namespace loom::corvane::flow
