#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace loom::corvane::flow {

struct NodeType {
  static constexpr auto kExecute = "execute";
  static constexpr auto kApproval = "approval";
  static constexpr auto kBranch = "branch";
  static constexpr auto kWait = "wait";
};

struct EdgeKind {
  static constexpr auto kNext = "next";
  static constexpr auto kOnApprove = "on_approve";
  static constexpr auto kOnReject = "on_reject";  // The only kind that may lead back.
  static constexpr auto kOnComplete = "on_complete";
  static constexpr auto kCondition = "condition";
};

struct Edge {
  std::string kind;  // An EdgeKind.
  std::string to;
  std::string when;  // Of a condition.
};
JSON_FIELDS(Edge, kind, to, when);

struct ParsedNode {
  std::string id;
  std::string type;  // A NodeType.
  std::string agent;
  std::string approver;
  std::string description;
  std::vector<Edge> next;  // In the order in which they are tried.
};
JSON_FIELDS(ParsedNode, agent, approver, description, JSON_KEY(next, "edges"), id, type);

// A flow whose edges all lead to nodes, and in a circle only through a rejection. Its JSON form is
// the summary stored with a definition.
struct FlowGraph {
  // Where an instance goes from `current`; empty when the flow ends there. A branch takes its first
  // condition that holds. Another node takes its edge of that kind, or without a kind its first.
  Result<std::string> NextNode(const std::string& current, std::string_view edge_kind,
                               const Json& context) const;
  // The JSON form, the same as json::Encode gives, for which the graph gives up its texts.
  std::string Summary() &&;

  std::string name;
  std::string description;
  std::map<std::string, ParsedNode> nodes;
  std::vector<std::string> order;  // Topological.
  std::string start_id;
};
JSON_FIELDS(FlowGraph, description, name, nodes, order, JSON_KEY(start_id, "start"));

// Reports the first fault that it finds.
Result<FlowGraph> ParseFlow(std::string_view yaml);

}  // namespace loom::corvane::flow
