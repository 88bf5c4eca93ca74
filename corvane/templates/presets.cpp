/*
 * Converts agents, budget and workflow between a project's rows and the text columns of a
 * template. CollectProjectAgents and PresetBudget produce the text, and ApplyPresets reads it back
 * and writes it to the target project. An empty column means that the template presets nothing for
 * that part. Agents are matched by name within the project, which is what makes a second
 * application harmless to those already there.
 */
#include "corvane/templates/presets.h"

#include "base/core/text.h"
#include "base/crypto/random.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/model/agent.h"

namespace loom::corvane::templates {
namespace {

using model::Agent, model::ProjectConfig, model::ProjectTemplate;

// Turns null, lists and plain values into {}, so that an agent's settings are always an object.
Json ObjectOrEmpty(const Json& value) { return value.IsObject() ? value : Json::Object(); }

// The inverse of AgentOf, and the keys must match the ones read there. The agent's id, project,
// owner and status are left out, because the copy gets its own.
Json PresetOf(const Agent& agent) {
  const Json capabilities = Json::ParseOrNull(agent.capabilities);
  return {{"config", ObjectOrEmpty(Json::ParseOrNull(agent.constraints))},
          {"description", agent.role_description},
          {"name", agent.name},
          {"role", agent.role},
          {"skills", capabilities.Has("skills") ? capabilities["skills"] : Json::Array()},
          {"type", agent.type}};
}

// Every copy gets a fresh id, is owned by "system" and starts active, even if the agent it was
// taken from was inactive. A missing type becomes a worker.
Result<Agent> AgentOf(const Json& preset, const std::string& project_id) {
  Agent agent{.agent_id = crypto::NewUuid(),
              .project_id = project_id,
              .name = preset["name"].String(),
              .role = preset["role"].String(),
              .type = FirstNonEmpty({preset["type"].String(), model::AgentType::kWorker}),
              .owner_id = "system",
              .role_description = preset["description"].String(),
              .capabilities = json::Encode({{"skills", preset["skills"].Strings()}}),
              .constraints = ObjectOrEmpty(preset["config"]).Encode(),
              .status = model::AgentStatus::kActive};
  // Name and role are the two fields without a usable default. An entry that lacks either is an
  // error and is not skipped, so the application stops instead of leaving an agent out unnoticed.
  if (!agent.name.empty() && !agent.role.empty()) return agent;
  log::Warn("template agent 条目缺 name/role ⇒ 模板数据缺陷，本次应用中止",
            {{"project_id", project_id}, {"name", agent.name}, {"role", agent.role}});
  return Fail(kErrInvalidRequest, Errorf("模板 Agent 配置缺 name/role（项目 {}，name={} role={}）",
                                         project_id, Quote(agent.name), Quote(agent.role)));
}

// The lookup spares the usual repeat a failed insert, but it does not decide: another writer can
// take the name between the two statements, and then the unique index does.
Result<void> AddUnlessNameTaken(const Context& ctx, const db::Database& db, Agent agent) {
  const auto taken = db.From<Agent>(ctx)
                         .Where("project_id = ? AND name = ?", agent.project_id, agent.name)
                         .Exists();
  log::WarnIfFailed(taken,
                    "幂等前置检查读失败 ⇒ 继续按 Create 试建，重复与否改由 agents 唯一索引裁决",
                    {{"name", agent.name}, {"project_id", agent.project_id}});
  // A failed lookup counts as "not taken", so the insert is still tried.
  if (taken.value_or(false)) {
    log::Debug("agent already exists, skipping", {{"name", agent.name}});
    return {};
  }
  const auto created = db.Create(ctx, agent);
  if (created) return {};
  // Someone else created the agent after the lookup. The result is the one wanted, so this is
  // success, unlike the other insert errors below.
  if (created.error().Is(ErrorKind::kUniqueViolation)) {
    log::Info("template agent 同名行已存在（agents 唯一索引裁决）⇒ 幂等跳过，不计失败",
              {{"name", agent.name}});
    return {};
  }
  log::Error("template agent INSERT 失败 ⇒ 模板预设的 Agent 未落库，本次应用判定为失败",
             {{"name", agent.name}, {"error", created.error()}});
  return Fail(kErrDBOperation, created.error().Wrap("模板 Agent {} 写入失败（项目 {}）",
                                                    Quote(agent.name), agent.project_id));
}

Result<void> ApplyAgents(const Context& ctx, const db::Database& db, const ProjectTemplate& source,
                         const ProjectConfig& target) {
  if (source.preset_agent_config.empty()) return {};
  const auto presets =
      TRY_OR(json::Decode<std::vector<JsonMap>>(source.preset_agent_config),
             Fail(kErrInvalidRequest,
                  error.Wrap("模板 {} 的 preset_agent_config 不是合法 JSON", source.name)));
  // Entries are checked and inserted one at a time, so a bad third entry stops the loop with the
  // first two already stored.
  for (const JsonMap& preset : presets) {
    Agent agent = TRY(AgentOf(preset, target.project_id));
    TRY(AddUnlessNameTaken(ctx, db, std::move(agent)));
  }
  return {};
}

Result<void> ApplyBudget(const Context& ctx, const db::Database& db, const ProjectTemplate& source,
                         const ProjectConfig& target) {
  if (source.preset_budget.empty()) return {};
  JsonMap budget = TRY_OR(
      json::Decode<JsonMap>(source.preset_budget),
      Fail(kErrInvalidRequest, error.Wrap("模板 {} 的 preset_budget 不是合法 JSON", source.name)));
  const double monthly = budget["monthly_budget"].Double();
  // Zero is what a template taken from a project without a budget holds. It must not overwrite the
  // budget that the target already has.
  if (monthly <= 0) return {};
  // Of the preset, only the monthly amount is applied. The alert threshold and the meltdown limit
  // are not written to the project.
  TRY_OR(db.From<ProjectConfig>(ctx).WhereID(target.id).Update({{"budget_total", monthly}}),
         Fail(kErrDBOperation, error.Wrap("应用模板预算失败（项目 {}）", target.project_id)));
  return {};
}

// Sets the one key in SQL, so that keys which others write meanwhile survive.
Result<void> ApplyFlow(const Context& ctx, const db::Database& db, const ProjectTemplate& source,
                       const ProjectConfig& target) {
  if (source.preset_flow_yaml.empty()) return {};
  // The decoded value is thrown away; this only makes sure that the configuration, as read
  // earlier, is a JSON object. An empty text passes as {}.
  TRY_OR(json::Decode<JsonMap>(FirstNonEmpty({target.config, "{}"})),
         Fail(kErrDBOperation, error.Wrap("项目 {} 的 project_config.config 不是合法 JSON 对象，"
                                          "拒绝写入模板流程（避免以空基底覆盖既有键）",
                                          target.project_id)));
  // NULLIF and COALESCE turn a SQL NULL or a JSON null into {}, since jsonb_set returns NULL for
  // the first and fails on the second. The last argument adds the key if it is absent: {"a": 1}
  // becomes {"a": 1, "template_flow_yaml": "..."}. The cast is needed because to_jsonb accepts any
  // type and cannot infer one from a bare parameter.
  const auto with_flow = db::Expr(
      "jsonb_set(COALESCE(NULLIF(config, 'null'::jsonb), '{}'::jsonb), '{template_flow_yaml}', "
      "to_jsonb(CAST(? AS text)), true)",
      source.preset_flow_yaml);
  const int64_t rows = TRY_OR(
      db.From<ProjectConfig>(ctx).WhereID(target.id).Update({{"config", with_flow}}),
      Fail(kErrDBOperation, error.Wrap("写入模板工作流配置失败（项目 {}）", target.project_id)));
  // No row hit means that the configuration was deleted after the caller read it, which the
  // database does not report as an error.
  if (rows > 0) return {};
  return AppErrorf(kErrNotFound, "写入模板工作流配置未命中任何行（项目 {} 的配置行可能已被删除）",
                   target.project_id);
}

}  // namespace

// A monthly budget of 1000 gives a meltdown limit of 1200 and an alert threshold of 0.8. The
// threshold is a share, not an amount.
std::string PresetBudget(double monthly_budget) {
  constexpr double kAlertThreshold = 0.8;
  constexpr double kMeltdownFactor = 1.2;
  return json::Encode({{"alert_threshold", kAlertThreshold},
                       {"currency", "CNY"},
                       {"meltdown_limit", monthly_budget * kMeltdownFactor},
                       {"monthly_budget", monthly_budget}});
}

Result<std::string> CollectProjectAgents(const Context& ctx, const db::Database& db,
                                         std::string_view project_id) {
  const auto agents = db.From<Agent>(ctx).Where("project_id = ?", project_id).Order("id").Find();
  if (!log::WarnIfFailed(agents, "failed to collect agents for template",
                         {{"project_id", project_id}})) {
    return Fail(kErrDBOperation, agents.error());
  }
  Json presets = Json::Array();
  for (const Agent& agent : *agents) presets.Push(PresetOf(agent));
  // A project without agents gives [], which ApplyAgents accepts and creates nothing from.
  return presets.Sorted().Encode();
}

Result<void> ApplyPresets(const Context& ctx, const db::Database& db, const ProjectTemplate& source,
                          const ProjectConfig& target) {
  // The agents go first, as their presets are the likeliest to be refused: a bad entry then stops
  // the application before the budget or the workflow is touched.
  TRY(ApplyAgents(ctx, db, source, target));
  TRY(ApplyBudget(ctx, db, source, target));
  return ApplyFlow(ctx, db, source, target);
}

}  // namespace loom::corvane::templates
