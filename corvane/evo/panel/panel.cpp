/*
 * Gathers the organisation panel from its separate sources, one after the other. The first source
 * that fails ends the assembly with its error, so a caller gets a full view or none.
 */
#include "corvane/evo/panel/panel.h"

#include "corvane/evo/gaps/capability_advice.h"
#include "corvane/evo/gaps/capability_catalog.h"
#include "corvane/evo/stage_state.h"

namespace loom::corvane::evo {
namespace {

Result<std::vector<CapabilitySummary>> CapabilitySummaries(const Project& project) {
  const auto catalog = TRY(ActiveCapabilities(project).Find());
  // Coverage that cannot be read counts as empty: the panel still appears, with just the
  // capabilities that are enabled by default. An unreadable catalogue, by contrast, is an error.
  const auto covered = CoveredCapabilities(project).value_or(std::set<std::string>());
  std::vector<CapabilitySummary> summaries;
  for (const Capability& entry : catalog) {
    summaries.push_back({.capability_id = entry.capability_id,
                         .name = entry.name,
                         .enabled = entry.default_enabled || covered.contains(entry.capability_id),
                         .stage_tag = entry.stage_tag});
  }
  return summaries;
}

}  // namespace

Result<OrgPanelView> Panel(const Project& project, const Regulations& regulations) {
  OrgPanelView view;
  view.stage = TRY(GetProjectStage(project));
  view.tree = TRY(BuildOrgTree(project));
  view.advice = TRY(ListAdvice(project));
  view.capabilities = TRY(CapabilitySummaries(project));
  view.regulations = TRY(regulations.AssembleRegulations(project));
  return view;
}

}  // namespace loom::corvane::evo
