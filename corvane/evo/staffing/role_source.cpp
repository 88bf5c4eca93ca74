/*
 * Finds the template for a role, preferring one made for the project's category. The category
 * comes from the project's config or, failing that, from its newest guided session, and is reduced
 * to one of five known values or to empty. Stored templates go before the library, which is
 * consulted only if the unscoped query finds no stored template at all.
 */
#include "corvane/evo/staffing/role_source.h"

#include "base/core/text.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/project_config.h"
#include "corvane/model/role_template.h"

namespace loom::corvane::evo {
namespace {

using agent::ProjectCategory;
using model::RoleTemplateRecord;

// " SaaS " gives the software category. An unknown word gives an empty string, which tells
// CategoryIn to try its next key.
std::string NormalizeProjectCategory(std::string_view text) {
  const std::string word = ToLower(Trim(text));
  if (IsOneOf(word, {"software", "saas", "dev"})) return ProjectCategory::kSoftware;
  if (IsOneOf(word, {"ecommerce", "e-commerce", "shop"})) return ProjectCategory::kEcommerce;
  if (IsOneOf(word, {"content", "content_media", "media"})) return ProjectCategory::kContent;
  if (IsOneOf(word, {"manufacture", "manufacturing", "industry"})) {
    return ProjectCategory::kManufacture;
  }
  return IsOneOf(word, {"general", "general_business"}) ? ProjectCategory::kGeneral : "";
}

// The category that the first of `keys` names in a JSON object, or empty.
std::string CategoryIn(std::string_view text, std::initializer_list<std::string_view> keys) {
  const Json object = Json::ParseOrNull(text);
  // The first recognised value wins, not the first key present: {"category": "misc", "type":
  // "shop"} gives e-commerce if both keys are asked for.
  for (const std::string_view key : keys) {
    std::string category = NormalizeProjectCategory(object[key].String());
    if (!category.empty()) return category;
  }
  return "";
}

std::string ResolveProjectCategory(const Project& project) {
  if (const auto row = project.Of<model::ProjectConfig>().First()) {
    std::string category =
        CategoryIn(row->config, {"category", "project_category", "project_type", "type"});
    // A config that names no known category does not end the search; the guided session is asked
    // next.
    if (!category.empty()) return category;
  }
  const auto session = project.Of<model::GuidedSession>().Order("id DESC").First();
  return session ? CategoryIn(session->collected, {"type", "project_type", "category"}) : "";
}

}  // namespace

agent::RoleTemplate ResolveRoleTemplate(const Project& project, const agent::RoleLibrary& library,
                                        std::string_view role_key) {
  if (role_key.empty()) return {};
  const std::string category = ResolveProjectCategory(project);
  const auto templates = project.db.From<RoleTemplateRecord>(project.ctx);
  // The category only sorts and does not filter, so a template of another category is still used
  // when none fits. An empty category favours no row.
  const auto row = templates.Where("role_key = ?", role_key)
                       .Order("(category = ? AND category <> '') DESC", category)
                       .First();
  if (row) {
    return {.role_key = row->role_key,
            .role_name = row->role_name,
            .role_description = row->role_description,
            .responsibility_boundary = row->responsibility_boundary,
            .human_red_line = row->human_red_line,
            .skills = json::DecodeOr<Names>(row->skills)};
  }
  // Once templates are stored, a role missing among them gets an empty template, even if the
  // library knows it.
  if (templates.Unscoped().Exists().value_or(false)) return {};
  return library.Find(role_key, category).value_or(agent::RoleTemplate());
}

}  // namespace loom::corvane::evo
