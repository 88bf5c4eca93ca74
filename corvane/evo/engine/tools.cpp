/*
 * Wraps three functions on a Project as tools that a model can call. A call takes one path: Scoped
 * parses the arguments, ScopedProjectID settles the project from the run's context, the engine
 * opens it, and the tool's result is encoded as JSON text. An error at one of these steps ends the
 * call before the later ones, so no tool runs without a bound project. Sensing shares the engine's
 * gate with the review rounds, so either can put the other into cooldown.
 */
#include "corvane/evo/engine/tools.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "corvane/evo/staffing/transition_advice.h"
#include "corvane/evo/stage_state.h"
#include "corvane/llm/attribution/attribution.h"

namespace loom::corvane::evo {
namespace {

using llm::Param;
using ProjectTool = std::function<Result<Json>(const Project&, const Json& arguments)>;

constexpr auto kScopeTag = "ISSUE-W4-78 self-reported project scope";
constexpr auto kScopeNotice =
    "注意：项目归属由服务端运行作用域决定，project_id 参数只用于交叉校验，不会被采信为归属";

// The project that the model claims is only checked against the run's, never used.
Result<std::string> ScopedProjectID(const Context& ctx, const Json& claim) {
  // A model may send the id as a number or as text. Both become text here, so that they can be
  // compared with the bound id.
  const std::string claimed =
      claim.IsNumber() ? FormatDecimal(claim.Double()) : Trim(claim.LenientString());
  std::string bound = llm::NamedProject(llm::RunScopeFrom(ctx).project_id);
  // The check on the run comes before the one on the claim, so an unbound run is refused even when
  // the model claims nothing.
  if (bound.empty()) {
    return Errorf(
        "[{}] 当前运行未绑定项目归属（服务端作用域 project_id 为空），"
        "无法校验入参 project_id={}，拒绝执行（fail-close，不回落自报值）",
        kScopeTag, Quote(claimed));
  }
  // Leaving the argument out is accepted, since the run's own id is what is returned either way.
  if (claimed.empty() || claimed == bound) return bound;
  return Errorf("[{}] 入参 project_id={} 不属于当前运行项目 {}，禁止跨项目操作", kScopeTag, claimed,
                bound);
}

llm::ToolHandler Scoped(const Engine& engine, ProjectTool tool) {
  // The handler keeps a reference to the engine, which must therefore outlive the handler.
  return [&engine, tool = std::move(tool)](const Context& ctx,
                                           std::string_view text) -> Result<std::string> {
    const Json arguments = TRY(llm::ParseToolCallArguments(text));
    const std::string project_id = TRY(ScopedProjectID(ctx, arguments["project_id"]));
    return TRY(tool(engine.Open(ctx, project_id), arguments)).Encode();
  };
}

Result<Json> ListAdviceTool(const Project& project, const Json& arguments) {
  return Json(TRY(ListAdvice(project, arguments["status"].String())));
}

Result<Json> SenseStageTool(const Project& project, SenseGate& gate) {
  // Acquire both asks and records, so it is called once per request. A call within 30 minutes of
  // the last admission gets the recorded state, marked by cooldown_skipped, instead of an error.
  // Unlike the engine's own cycle, this does not go on to detect gaps.
  if (gate.Acquire(project.project_id)) {
    // Spaced out by the gate, as the engine's own rounds are.
    return Json(TRY(SenseStage(project, config::RowRoom::Unbounded()))).Sorted();
  }
  const model::OrgStageState state = TRY(GetProjectStage(project));
  return Json{{"cooldown_skipped", true},
              {"current_stage", state.stage_id},
              {"evidence", state.evidence},
              {"maturity", state.maturity},
              {"note", fmt::format("距上次阶段感知不足冷却窗 {}，本轮跳过感知写入（{} 幂等闸），"
                                   "以上为已记录的阶段状态",
                                   FormatDuration(SenseGate::kCooldown), kScopeTag)},
              {"reason", state.reason}};
}

Result<Json> ProposeTransitionTool(const Project& project, const Json& arguments) {
  return Json(TRY(ProposeTransition(project, arguments["target_stage"].String())));
}

}  // namespace

void RegisterTools(llm::ToolRegistry& registry, Engine& engine) {
  const Param project_id =
      Param::String("project_id",
                    "（可选，仅用于交叉校验，不作为归属依据）项目 ID；"
                    "实际归属以服务端本轮运行的项目作用域为准，与之不一致会被拒绝");
  registry.Register(
      "evo_list_advice",
      fmt::format("列出项目组织进化 AI 建议（增员/扩编/技能装配/阶段升级），"
                  "默认返回 pending 待确认建议。{}。",
                  kScopeNotice),
      llm::Schema({project_id, Param::String("status",
                                             "建议状态：pending/accepted/applied/declined/"
                                             "deferred/expired，空为 pending")}),
      Scoped(engine, ListAdviceTool));
  registry.Register("evo_sense_stage",
                    fmt::format("触发项目组织阶段感知评估，返回当前阶段、成熟度与判定证据。{}；"
                                "同项目两次感知间隔不足冷却窗时跳过写入、返回已记录状态。",
                                kScopeNotice),
                    llm::Schema({project_id}),
                    Scoped(engine, [&engine](const Project& project, const Json&) {
                      // Scoped hands a tool just the project and the arguments, so the lambda
                      // brings in the gate. Reaching the gate takes a non-const engine.
                      return SenseStageTool(project, engine.gate());
                    }));
  registry.Register(
      "evo_propose_transition",
      fmt::format("产出组织阶段升级建议（进入目标阶段），返回建议详情供人工确认。{}；"
                  "已有待确认/冷却期内的阶段升级建议时本调用会被拒（幂等闸），不会重复产出。",
                  kScopeNotice),
      llm::Schema({project_id,
                   Param::String("target_stage", "目标阶段：startup/growth/scale/maturity（必填）")
                       .Required()}),
      Scoped(engine, ProposeTransitionTool));
}

}  // namespace loom::corvane::evo
