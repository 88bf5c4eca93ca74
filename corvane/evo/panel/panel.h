#pragma once

#include <string>
#include <vector>

#include "corvane/evo/advice.h"
#include "corvane/evo/panel/org_tree.h"
#include "corvane/evo/panel/regulations.h"
#include "corvane/model/org_stage.h"

namespace loom::corvane::evo {

struct CapabilitySummary {
  std::string capability_id;
  std::string name;
  bool enabled = false;  // By default, or by advice that nobody has turned down.
  std::string stage_tag;
};
JSON_FIELDS(CapabilitySummary, capability_id, name, enabled, stage_tag);

struct OrgPanelView {
  model::OrgStageState stage;
  std::vector<OrgTreeNode> tree;
  AdviceList advice;  // The pending ones.
  std::vector<CapabilitySummary> capabilities;
  std::vector<RegulationView> regulations;
};
JSON_FIELDS(OrgPanelView, stage, tree, advice, capabilities, regulations);

// A project's organisation at a glance. Writes nothing.
Result<OrgPanelView> Panel(const Project& project, const Regulations& regulations);

}  // namespace loom::corvane::evo
