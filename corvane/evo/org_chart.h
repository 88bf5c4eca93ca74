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

// Hangs the agent under the root: the chart's parentless node with the lowest id, of any kind.
// A chart without one gets a root made from the first manager; in a project without a manager
// the node is a top-level one.
Result<void> CreateOrgChartNode(const Project& project, const model::Agent& agent);

// Replaces the whole chart by the nodes of `snapshot`, under new ids. Gives the number of nodes
// that were not in the snapshot.
Result<int64_t> RestoreOrgChart(const Project& project,
                                const std::vector<model::OrgChartNode>& snapshot);

}  // namespace loom::corvane::evo
