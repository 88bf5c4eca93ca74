/*
 * Ties the evolution engine to auto-ops by two callbacks: one records a skill use and then
 * recomputes maturity, the other may run a sense cycle after a review. Both return nothing and log
 * their failures, so auto-ops gets no result to act on. The constructor also seeds the stages and
 * the capability catalog, and registers the engine's tools for models.
 */
#include "corvane/app/wiring/evolution.h"

#include "base/log/log.h"
#include "corvane/app/wiring/agent_org.h"
#include "corvane/app/wiring/auto_ops.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/model_access.h"
#include "corvane/evo/engine/tools.h"
#include "corvane/evo/gaps/capability_catalog.h"
#include "corvane/evo/skill_maturity.h"
#include "corvane/evo/stages.h"

namespace loom::corvane::wiring {
namespace {

// A round does not report which skills it used.
void RecordSkillUse(const evo::Engine& engine, const autoops::SkillUse& use) {
  // The callback is given no context, so the project is opened under the background one.
  const evo::Project project = engine.Open(Context::Background(), use.project_id);
  const evo::SkillUsage usage{.role_id = use.role_id,
                              .task_id = use.task_id,
                              .round_id = static_cast<uint64_t>(use.round_no),
                              .success = use.passed};
  const log::Fields fields = {{"project_id", use.project_id}};
  // WarnIfFailed is true on success, so maturity is recomputed only after the usage was recorded.
  if (log::WarnIfFailed(evo::RecordSkillUsage(project, usage), "record skill usage failed",
                        fields)) {
    log::WarnIfFailed(evo::RecomputeMaturity(project), "recompute skill maturity failed", fields);
  }
}

void SenseAfterReview(evo::Engine& engine, const Context& ctx, const std::string& project_id,
                      int64_t round_no) {
  const auto ran =
      engine.RunReviewSenseCycle(engine.Open(ctx, project_id), static_cast<uint64_t>(round_no));
  const log::Fields fields = {{"project_id", project_id}, {"round_no", round_no}};
  // There are three outcomes: a failure is warned of, a cycle that did not run (false) leaves no
  // log line, and true is logged as executed. value_or(false) keeps a failure out of the second
  // log.
  log::WarnIfFailed(ran, "review-driven sense cycle failed (review result unaffected)", fields);
  if (ran.value_or(false)) log::Info("review-driven sense cycle executed", fields);
}

}  // namespace

Evolution::Evolution(Core& core, ModelAccess& models, AgentOrg& org, HumanApprovals& approvals,
                     AutoOps& auto_ops)
    : engine(core.db, core.clock, models.router, {org.role_library, approvals.manager}),
      handler(engine, core.row_room) {
  const Context ctx = Context::Background();
  // A failed seed is logged, and construction goes on.
  log::ErrorIfFailed(evo::EnsureOrgStages(ctx, core.db), "seed org stages failed");
  log::ErrorIfFailed(evo::EnsureCapabilityCatalog(ctx, core.db), "seed capability catalog failed");

  // bind_front copies its arguments, so cref and ref are what make the callbacks use this engine
  // and not a copy. The engine must therefore outlive their last call.
  auto_ops.engine.SetSkillRecorder(std::bind_front(RecordSkillUse, std::cref(engine)));
  if (core.config.evolution.review_sense_enabled) {
    auto_ops.engine.SetReviewSenseHook(std::bind_front(SenseAfterReview, std::ref(engine)));
  }
  evo::RegisterTools(models.tool_registry, engine);
}

}  // namespace loom::corvane::wiring
