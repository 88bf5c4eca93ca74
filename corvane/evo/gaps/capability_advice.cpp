/*
 * Offers a project the optional capabilities that it has grown into. The metrics are collected
 * once and serve both the read-only sensing of the stage and the triggers, so both judge the same
 * figures. An entry of the catalogue is offered when it is not enabled by default, is not covered
 * by earlier advice, belongs to the current stage or one before it, and has its trigger met.
 * Storing the offers is a separate last step.
 */
#include "corvane/evo/gaps/capability_advice.h"

#include "corvane/evo/gaps/capability_catalog.h"
#include "corvane/evo/sensing.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::evo {
namespace {

GrowthAdvice AdviceOn(const Project& project, const Capability& entry, const Metrics& metrics) {
  GrowthAdvice advice = NewAdvice(project, AdviceType::kSkillAttach);
  advice.title = "建议开启能力：" + entry.name;
  advice.reason = fmt::format("项目已达 {} 阶段，能力 {} 建议开启。{}", entry.stage_tag,
                              entry.capability_id, CapabilityTriggerDesc(entry, metrics));
  // CoveredCapabilities reads this list back, for example ["seo"], so the two must keep one
  // format.
  advice.skills_draft = json::Encode(Names{entry.capability_id});
  advice.benchmark = entry.description;
  advice.priority = model::AdvicePriority::kOptional;
  return advice;
}

}  // namespace

Result<std::set<std::string>> CoveredCapabilities(const Project& project) {
  // Declined, deferred and expired advice is left out, so its capability can be offered again.
  const Names drafts = TRY(project.Of<GrowthAdvice>()
                               .Where("type = ?", AdviceType::kSkillAttach)
                               .Where("status IN (?, ?, ?)", AdviceStatus::kPending,
                                      AdviceStatus::kAccepted, AdviceStatus::kApplied)
                               .Pluck<std::string>("skills_draft"));
  std::set<std::string> covered;
  for (const std::string& draft : drafts) {
    const auto ids = json::DecodeOr<Names>(draft);
    covered.insert(ids.begin(), ids.end());
  }
  return covered;
}

Result<AdviceList> BuildCapabilityAdvices(const Project& project) {
  const Metrics metrics = CollectMetrics(project);
  const SenseResult sense = TRY(SenseStageReadOnly(project, metrics), "sense stage (read-only)");
  const auto current = TRY(GetStage(project, sense.current_stage), "load current stage");
  const auto covered = TRY(CoveredCapabilities(project), "load active capability advice");
  const auto catalog = ActiveCapabilities(project);
  const auto ids = TRY(catalog.Pluck<uint64_t>("id"), "list capability catalog");

  AdviceList offers;
  for (const uint64_t id : ids) {
    // Each entry is read as it is weighed, so that the catalogue's long texts are held one at a
    // time.
    const auto found = TRY(catalog.WhereID(id).FirstOrNone(), "list capability catalog");
    if (!found) continue;  // Gone meanwhile.
    const Capability& entry = *found;
    if (entry.default_enabled || covered.contains(entry.capability_id)) continue;
    // A stage tag that cannot be looked up skips the entry rather than failing the run. An entry
    // tagged with the current stage itself passes, as the orders are then equal.
    const auto from = GetStage(project, entry.stage_tag);
    if (from && from->order <= current.order && CapabilityTriggerMet(entry, metrics)) {
      offers.push_back(AdviceOn(project, entry, metrics));
    }
  }
  return offers;
}

Result<AdviceList> SuggestCapabilities(const Project& project) {
  AdviceList offers = TRY(BuildCapabilityAdvices(project));
  // By reference, so that what Create fills in, such as the row's id, reaches the caller.
  for (GrowthAdvice& advice : offers) {
    TRY(project.db.Create(project.ctx, advice), "create capability advice {}", advice.advice_id);
  }
  return offers;
}

}  // namespace loom::corvane::evo
