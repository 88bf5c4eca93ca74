#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/evo/project.h"

namespace loom::corvane::evo {

struct OrgTreeNode {
  uint64_t node_id = 0;
  std::string node_type;
  std::string name;
  std::string role_key;
  std::string agent_id;
  double month_cost = 0;  // In yuan.
  int64_t task_load = 0;
  double success_rate = 0;  // The share of passed acceptances.
  int64_t output_count = 0;
  std::vector<OrgTreeNode> children;
};
JSON_FIELDS(OrgTreeNode, node_id, node_type, name, OMIT_EMPTY(role_key, agent_id), month_cost,
            task_load, success_rate, output_count, children);

// The roots of the chart, with the figures of each node's agent or, without one, of its role.
// Figures that cannot be read are 0. The number of queries does not grow with the chart.
Result<std::vector<OrgTreeNode>> BuildOrgTree(const Project& project);

}  // namespace loom::corvane::evo
