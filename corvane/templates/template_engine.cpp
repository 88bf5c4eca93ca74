/*
 * Lists templates, makes them from projects and applies them to projects. Ids arrive as text and
 * are parsed before any query. Creating and applying both work out how many bytes they will store
 * and hand that size, with the write itself, to `rows_.Keep`. Applying runs the presets, then
 * writes a record of the application, and last raises the usage count, whose failure does not undo
 * the success.
 */
#include "corvane/templates/template_engine.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/db/stored_form.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/templates/presets.h"

namespace loom::corvane::templates {
namespace {

using model::ProjectConfig, model::ProjectTemplate, model::TemplateApplication;

constexpr int64_t kDefaultListLimit = 50;
constexpr int64_t kMaxListLimit = 200;

Error NoSuchTemplate() { return AppError(kErrNotFound, "模板不存在"); }

Result<uint64_t> ParseTemplateID(std::string_view text) {
  if (const auto id = ParseUint(text)) return *id;
  return AppErrorf(kErrInvalidRequest, "无效的模板ID: {}", text);
}

// Separates three outcomes: a failed query becomes a database error, no row becomes the caller's
// `missing`, and otherwise the row is moved out.
template <typename R>
Result<R> Require(const db::Query<R>& query, const Error& missing) {
  auto row = TRY_OR(query.FirstOrNone(), Fail(kErrDBOperation, error));
  if (!row) return missing;
  return *std::move(row);
}

Error NameTaken(std::string_view name) {
  return AppErrorf(kErrInvalidRequest, "模板名称已存在: {}", name);
}

}  // namespace

db::Query<ProjectTemplate> TemplateEngine::ListTemplates(const Context& ctx,
                                                         const TemplateFilter& filter) const {
  // A limit out of range gets the default and is not clamped to the maximum: 200 stays 200, but
  // 201 and 0 both give 50.
  const bool limit_valid = filter.limit >= 1 && filter.limit <= kMaxListLimit;
  return db_.From<ProjectTemplate>(ctx)
      .Where("enabled")
      .WhereIfSet("category = ?", filter.category)
      .WhereIfSet("industry = ?", filter.industry)
      .Order("usage_count DESC, id")
      .Limit(limit_valid ? filter.limit : kDefaultListLimit);
}

Result<ProjectTemplate> TemplateEngine::GetTemplate(const Context& ctx, std::string_view id) const {
  const uint64_t key = TRY(ParseTemplateID(id));
  // Disabled templates are found here too, although ListTemplates hides them. Callers that need an
  // enabled one must check, as ApplyTemplate does.
  return Require(db_.From<ProjectTemplate>(ctx).WhereID(key), NoSuchTemplate());
}

Result<ProjectTemplate> TemplateEngine::CreateTemplateFromProject(const Context& ctx,
                                                                  std::string_view project_id,
                                                                  ProjectTemplate draft) const {
  // Must precede the check, which would refuse an empty category.
  if (draft.category.empty()) draft.category = kGeneralCategory;
  TRY(CheckNameAndCategory(ctx, draft));
  const auto project = TRY(Require(db_.From<ProjectConfig>(ctx).Where("project_id = ?", project_id),
                                   AppErrorf(kErrNotFound, "项目不存在: {}", project_id)));
  // The agents and the budget always come from the project and replace whatever the draft held.
  // The workflow and the other texts stay as the caller gave them.
  draft.preset_agent_config = TRY(CollectProjectAgents(ctx, db_, project_id));
  draft.preset_budget = PresetBudget(project.budget_total);
  // The bytes of the texts that the new row will hold. It is summed after the presets are filled
  // in, or they would be left out. A new text column has to be added here as well, or it would be
  // stored without being counted.
  const uint64_t kept =
      draft.name.size() + draft.category.size() + draft.industry.size() + draft.description.size() +
      draft.icon.size() + draft.preset_agent_config.size() + draft.preset_flow_yaml.size() +
      draft.preset_budget.size() + draft.preset_kb_structure.size() + draft.approval_nodes.size();
  TRY(rows_.Keep(ctx, draft.source_project_id, kept, [&]() -> Result<void> {
    // A name taken between the check and this insert is refused as the check refuses it.
    TRY_OR(db_.Create(ctx, draft), error.Is(ErrorKind::kUniqueViolation)
                                       ? NameTaken(draft.name)
                                       : Fail(kErrDBOperation, error));
    return {};
  }));
  log::Info("template created from project", {{"id", draft.id}, {"name", draft.name}});
  return draft;
}

Result<TemplateApplication> TemplateEngine::ApplyTemplate(
    const Context& ctx, std::string_view id, std::string_view project_id,
    const std::optional<JsonMap>& overrides) const {
  if (project_id.empty()) return AppError(kErrInvalidRequest, "目标项目ID不能为空");
  // GetTemplate refuses an id that is no number and one that has no row, so from here on `source`
  // is a stored template.
  const auto source = TRY(GetTemplate(ctx, id));
  if (!source.enabled) return AppError(kErrInvalidRequest, "模板已禁用");
  const auto target = TRY(Require(db_.From<ProjectConfig>(ctx).Where("project_id = ?", project_id),
                                  AppErrorf(kErrNotFound, "目标项目不存在: {}", project_id)));
  // The record is built before anything is written, because its size is part of what has to fit.
  // It keeps the template's name beside its id, so it stays readable if the template is renamed or
  // deleted.
  TemplateApplication application{
      .template_id = source.id,
      .target_project_id = target.project_id,
      .applied_by = "system",
      .applied_config = json::Encode({{"overrides", Json(overrides).Sorted()},
                                      {"target_project_id", project_id},
                                      {"template_id", source.id},
                                      {"template_name", source.name}})};
  // Where its record and the agents that it presets do not fit, nothing of the template is
  // applied.
  TRY(rows_.Keep(ctx, application.target_project_id,
                 application.applied_by.size() + application.applied_config.size() +
                     source.preset_agent_config.size(),
                 [&]() -> Result<void> {
                   // The presets come before the record, so a record is written only once all of
                   // them have succeeded. If the record itself fails, the caller gets an error,
                   // and applying again skips the agents that exist by then.
                   TRY(ApplyPresets(ctx, db_, source, target));
                   TRY_OR(db_.Create(ctx, application), Fail(kErrDBOperation, error));
                   return {};
                 }));
  // Outside the guarded write and without a result, so a count that fails cannot turn a finished
  // application into an error.
  CountApplication(ctx, source.id);
  log::Info("template applied to project",
            {{"template_id", source.id}, {"target_project_id", project_id}});
  return application;
}

Result<void> TemplateEngine::IncrementUsage(const Context& ctx, std::string_view id) const {
  const uint64_t key = TRY(ParseTemplateID(id));
  // A failed update and an update that hits no row are told apart: the first is a database error,
  // the second means that the template does not exist.
  if (!TRY_OR(CountUse(ctx, key), Fail(kErrDBOperation, error))) return NoSuchTemplate();
  return {};
}

// The checks that need no query come first. The lookup only gives an early and clear answer; the
// insert in CreateTemplateFromProject still has to handle a name taken in the meantime.
Result<void> TemplateEngine::CheckNameAndCategory(const Context& ctx,
                                                  const ProjectTemplate& draft) const {
  constexpr std::array kCategories = {"ecommerce", "saas", "content_media", "blockchain",
                                      kGeneralCategory};
  if (draft.name.empty()) return AppError(kErrInvalidRequest, "模板名称不能为空");
  if (!IsOneOf(draft.category, kCategories)) {
    return AppErrorf(kErrInvalidRequest, "无效的分类: {} (支持: {})", Echoed(draft.category),
                     Join(kCategories, "/"));
  }
  // Refused as the insert would refuse it, before the name is looked for.
  TRY_OR(db::CheckTextLength(ProjectTemplate::Table(), "name", draft.name),
         Fail(kErrDBOperation, error));
  // Looks at all templates, disabled and builtin ones included, so a name can be refused that
  // ListTemplates does not show.
  const bool taken = TRY_OR(db_.From<ProjectTemplate>(ctx).Where("name = ?", draft.name).Exists(),
                            Fail(kErrDBOperation, error));
  if (taken) return NameTaken(draft.name);
  return {};
}

// False means that no template has this id.
Result<bool> TemplateEngine::CountUse(const Context& ctx, uint64_t id) const {
  const auto row = db_.From<ProjectTemplate>(ctx).WhereID(id);
  // The database does the addition, so counts made at the same time are not lost: two calls that
  // meet at 5 leave 7. Reading the number here and writing it back could leave 6.
  return TRY(row.UpdateUnstamped({{"usage_count", db::Expr("usage_count + 1")}})) > 0;
}

void TemplateEngine::CountApplication(const Context& ctx, uint64_t id) const {
  const auto counted = CountUse(ctx, id);
  log::WarnIfFailed(counted,
                    "template usage_count 递增未落库 ⇒ 模板热度统计偏低"
                    "（模板应用本身已成功，凭据见 template_applications 行）",
                    {{"template_id", id}});
  // `counted` is tested first, because a failed result holds no value to read. That case has
  // already been logged above.
  if (counted && !*counted) {
    log::Warn(
        "template usage_count 递增命中 0 行 ⇒ 模板行在应用与计数之间已不存在，热度统计不再有意义",
        {{"template_id", id}});
  }
}

}  // namespace loom::corvane::templates
