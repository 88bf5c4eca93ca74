// A project's organisation chart.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/evo/project.h"
#include "corvane/model/agent.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

struct ChartNodeType {
  static constexpr auto kRole = "role";
  static constexpr auto kDepartment = "department";
};

db::Query<model::Agent> Managers(const Project& project);

// Hangs the agent under the root, which is a manager's parentless node and is made when missing.
// In a project without a manager the node is a top-level one.
Result<void> CreateOrgChartNode(const Project& project, const model::Agent& agent);

// Replaces the whole chart by the nodes of `snapshot`, under new ids. Gives the number of nodes
// that were not in the snapshot.
Result<int64_t> RestoreOrgChart(const Project& project,
                                const std::vector<model::OrgChartNode>& snapshot);

}  // namespace loom::corvane::evo
