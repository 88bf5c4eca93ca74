/*
 * Translates between the number on a dial and the form in which its setting is stored: a budget
 * row, the project's config row, a shared settings document, the router's providers or the role
 * versions. Readers turn missing data and failed queries into a default, while writers return an
 * error, so a failed load never leads to a save. Both optimisation dials live in the one settings
 * document, and their writers change it through EditOptimizationSettings, which locks, loads,
 * edits and saves. A number must mean the same to a dial's reader as to its writer.
 */
#include "corvane/evo/panel/dial_values.h"

#include <array>
#include <functional>
#include <set>

#include "corvane/agent/org/optimization/settings_store.h"
#include "corvane/agent/org/optimization/vocabulary.h"
#include "corvane/errors/errors.h"
#include "corvane/model/agent.h"
#include "corvane/model/project_config.h"
#include "corvane/model/resource_budget.h"
#include "corvane/model/role_version.h"
#include "corvane/repository/project_setting.h"

namespace loom::corvane::evo {
namespace {

using agent::OptimizationDepth;
using model::OptimizationSettings;
using model::ProjectConfig;

// The run milestones of the frequencies 1 to 4. Frequency 0 switches the optimisation off.
constexpr auto kMilestones = std::to_array<std::array<int64_t, 4>>(
    {agent::kDefaultRunMilestones, {2, 5, 15, 60}, {1, 3, 10, 30}, {1, 2, 4, 8}});
// The index is the dial's value, so the order must agree with the 0, 1 and 2 that ReadOptIntensity
// gives.
constexpr std::array<std::string_view, 3> kDepths = {
    OptimizationDepth::kLight, OptimizationDepth::kStandard, OptimizationDepth::kDeep};

ProjectConfig ConfigOrEmpty(const Project& project) {
  return project.Of<ProjectConfig>().First().value_or(ProjectConfig());
}

repository::ProjectSetting SettingsRow(const Project& project) {
  return {project.db, project.LedgerID(), std::string(agent::kOptimizationSettingsKey)};
}

OptimizationSettings DecodeSettings(const std::optional<std::string>& stored) {
  return json::Decode<OptimizationSettings>(stored.value_or(""))
      .value_or(agent::DefaultOptimizationSettings());
}

OptimizationSettings LoadOptimizationSettings(const Project& project) {
  // A project whose ID is not a number has the ledger ID 0. Such projects could not be told apart
  // by it, so no row is read for them.
  if (project.LedgerID() == 0) return agent::DefaultOptimizationSettings();
  return DecodeSettings(SettingsRow(project).Load(project.ctx).value_or(std::nullopt));
}

Result<void> EditOptimizationSettings(const Project& tx,
                                      const std::function<void(OptimizationSettings&)>& edit) {
  if (tx.LedgerID() == 0) {
    return AppErrorf(kErrValidation,
                     "项目 {} 非数字 ID，local_settings 无法按项目隔离，拒绝写入优化设置",
                     tx.project_id);
  }
  const repository::ProjectSetting row = SettingsRow(tx);
  // The lock must come before the load. Two edits that both started from the old document would
  // each save their own copy, and a new depth could undo a new frequency.
  TRY(row.Lock(tx.ctx));
  // A failed load ends the edit here, unlike in LoadOptimizationSettings: saving the defaults in
  // its place would wipe the stored settings.
  OptimizationSettings settings = DecodeSettings(TRY(row.Load(tx.ctx)));
  edit(settings);
  return row.Save(tx.ctx, json::Encode(settings));
}

}  // namespace

// The second condition keeps a project with the ledger ID 0 from matching a row; it reads 0, like
// a project that has no budget row.
double ReadBudget(const Project& project) {
  const auto budget = project.db.From<model::ResourceBudget>(project.ctx)
                          .Where("project_id = ? AND project_id <> 0", project.LedgerID())
                          .First();
  return budget ? budget->daily_budget : 0;
}

double ReadAutonomy(const Project& project) { return ConfigOrEmpty(project).trust_score; }

double ReadOptFreq(const Project& project) {
  const auto regular = LoadOptimizationSettings(project).regular;
  if (!regular.enabled) return 0;
  for (size_t index = 0; index < kMilestones.size(); ++index) {
    if (std::ranges::equal(kMilestones[index], regular.run_milestones)) {
      return static_cast<double>(index + 1);
    }
  }
  // Enabled milestones that match none of the sets, such as {3, 9}, show as 1, since 0 would say
  // that the optimisation is off.
  return 1;
}

double ReadOptIntensity(const Project& project) {
  const std::string depth = LoadOptimizationSettings(project).deep.depth;
  if (depth == OptimizationDepth::kLight) return 0;
  return depth == OptimizationDepth::kDeep ? 2 : 1;
}

double ReadModelLevel(const llm::Router& router) {
  const auto providers = router.ListProviders();
  // The first provider alone decides. The test for "flash" comes first, so a model name that holds
  // both words gives 0.
  if (providers.empty() || providers.front().model.contains("flash")) return 0;
  return providers.front().model.contains("pro") ? 2 : 1;
}

double ReadConcurrency(const Project& project) {
  return static_cast<double>(std::max<int64_t>(ConfigOrEmpty(project).max_parallel, 1));
}

double ReadSkillCount(const Project& project) {
  const Names lists =
      project.db.From<model::RoleVersion>(project.ctx)
          .Where("role_id IN (?)", project.Of<model::Agent>().Select("agent_id").ToSql())
          .Where("status = ?", model::RoleVersionStatus::kActive)
          .Pluck<std::string>("enabled_skills")
          .value_or(Names());
  // The set counts a skill once however many roles enable it: the lists [a, b] and [b, c] give 3.
  std::set<std::string> skills;
  for (const std::string& list : lists) {
    for (const std::string& skill : json::DecodeOr<Names>(list)) skills.insert(skill);
  }
  return static_cast<double>(skills.size());
}

Result<void> ApplyBudget(const Project& tx, double value) {
  if (tx.LedgerID() == 0) {
    return AppErrorf(kErrValidation,
                     "项目 {} 非数字 ID，resource_budgets 无法按项目隔离，拒绝调节预算",
                     tx.project_id);
  }
  model::ResourceBudget budget{.project_id = tx.LedgerID(), .daily_budget = value, .enabled = true};
  // For an existing row the conflict on project_id replaces the budget and the time, and leaves
  // `enabled` as it was; a new row starts enabled.
  return tx.db.Upsert(tx.ctx, budget, {"project_id"},
                      {db::Excluded("daily_budget"), db::Excluded("updated_at")});
}

Result<void> ApplyAutonomy(const Project& tx, double value) {
  // No row is created here: an update that touches none is an error, which also rolls back the
  // caller's transaction.
  if (TRY(tx.Of<ProjectConfig>().Update({{"trust_score", value}})) > 0) return {};
  return AppErrorf(kErrNotFound, "项目 {} 无 project_config 配置行，信任分未写入", tx.project_id);
}

Result<void> ApplyOptFreq(const Project& tx, double value) {
  const auto frequency = static_cast<size_t>(value);
  return EditOptimizationSettings(tx, [&](OptimizationSettings& settings) {
    settings.regular.enabled = frequency != 0;
    // Switching off keeps the stored milestones. Returning here also keeps 0 - 1 from wrapping
    // around to a huge index; a frequency of 3 takes index 2, {1, 3, 10, 30}.
    if (frequency == 0) return;
    const auto& milestones = kMilestones.at(frequency - 1);
    settings.regular.run_milestones.assign(milestones.begin(), milestones.end());
  });
}

Result<void> ApplyOptIntensity(const Project& tx, double value) {
  return EditOptimizationSettings(tx, [&](OptimizationSettings& settings) {
    settings.deep.depth = kDepths.at(static_cast<size_t>(value));
  });
}

}  // namespace loom::corvane::evo
