#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

// A flow as its author writes it. Keys that a node's type does not use are ignored.
namespace loom::corvane::flow {

struct ConditionDef {
  std::string when;
  std::string next;
};

struct NodeYAML {
  std::string id;
  std::string type;
  std::string agent;
  std::string approver;
  std::string on_approve;
  std::string on_reject;
  std::string next;
  std::string on_complete;
  std::string description;
  std::vector<ConditionDef> conditions;
};

struct FlowYAML {
  std::string name;
  std::string description;
  std::vector<NodeYAML> nodes;  // The first is the start.
};

// Checks only the document's shape.
Result<FlowYAML> DecodeFlowYAML(std::string_view text);

}  // namespace loom::corvane::flow
