#include "corvane/projectowner/owner.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "corvane/model/project_config.h"

namespace loom::corvane::projectowner {
namespace {

std::optional<std::string> NonBlank(std::string_view text) {
  if (IsBlank(text)) return std::nullopt;
  return Trim(text);
}

std::optional<std::string> OwnerInConfig(std::string_view config_text) {
  const Json config = Json::ParseOrNull(config_text);
  for (const std::string_view key : {"owner", "owner_id", "project_owner"}) {
    if (auto owner = NonBlank(config[key].String())) return owner;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ResolveRaw(const Context& ctx, const db::Database& db,
                                      std::string_view project_id) {
  if (IsBlank(project_id)) return std::nullopt;
  const auto project = db.From<model::ProjectConfig>(ctx)
                           .Select("owner_user_id, config")
                           .Where("project_id = ?", project_id)
                           .First();
  if (!project) return std::nullopt;
  if (auto owner = NonBlank(project->owner_user_id)) return owner;
  return OwnerInConfig(project->config);
}

std::optional<std::string> Resolve(const Context& ctx, const db::Database& db,
                                   std::string_view project_id) {
  auto owner = ResolveRaw(ctx, db, project_id);
  if (!owner) return std::nullopt;
  std::string canonical = Normalize(*owner);
  return canonical.empty() ? *owner : canonical;
}

std::string Normalize(std::string_view user) {
  const uint64_t id = ParseUint(Trim(TrimPrefix(Trim(user), "u"))).value_or(0);
  return id == 0 ? "" : fmt::format("u{}", id);
}

bool IsOwner(std::string_view owner, std::string_view operator_id) {
  const std::string canonical = Normalize(owner);
  return !canonical.empty() && canonical == Normalize(operator_id);
}

}  // namespace loom::corvane::projectowner
