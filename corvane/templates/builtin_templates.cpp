/*
 * Reads the catalogue of shipped templates and offers each entry to the database in turn. A name
 * that is already in use is skipped and logged, so seeding can be repeated at every start.
 */
#include "corvane/templates/builtin_templates.h"

#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/templates/presets.h"
#include "corvane/templates/resources.h"

namespace loom::corvane::templates {
namespace {

using model::ProjectTemplate;

ProjectTemplate RowOf(const Json& shipped) {
  // The agents and the budget are stored as JSON text, the form that ApplyPresets decodes later.
  return {.name = shipped["name"].String(),
          .category = shipped["category"].String(),
          .industry = shipped["industry"].String(),
          .description = shipped["description"].String(),
          .icon = shipped["icon"].String(),
          .preset_agent_config = shipped["agents"].Sorted().Encode(),
          .preset_flow_yaml = shipped["flow"].String(),
          .preset_budget = PresetBudget(shipped["monthly_budget"].Double()),
          .preset_kb_structure = json::Encode({{"folders", shipped["folders"]}}),
          .is_builtin = true,
          .enabled = true};
}

Result<void> Seed(const Context& ctx, const db::Database& db, ProjectTemplate row) {
  if (TRY(db.From<ProjectTemplate>(ctx).Where("name = ? AND is_builtin", row.name).Exists())) {
    log::Debug("builtin template already exists, skipping seed", {{"name", row.name}});
  } else if (TRY(db.CreateIfAbsent(ctx, row))) {
    log::Info("builtin template seeded", {{"name", row.name}, {"category", row.category}});
  } else {
    // The name belongs to a template that is not builtin, or to a row inserted since the lookup
    // above. That row stays as it is, and the skip counts as success.
    log::Warn("template name conflict, skipping builtin seed", {{"name", row.name}});
  }
  return {};
}

}  // namespace

Result<void> SeedBuiltinTemplates(const Context& ctx, const db::Database& db) {
  const Json catalogue = TRY(Json::Parse(resources::kBuiltinTemplates));
  for (const Json& shipped : catalogue.items()) {
    // The first failure ends the seeding. Templates inserted before it remain, and the next run
    // skips them.
    TRY_OR(Seed(ctx, db, RowOf(shipped)), Fail(kErrDBOperation, error));
  }
  return {};
}

}  // namespace loom::corvane::templates
