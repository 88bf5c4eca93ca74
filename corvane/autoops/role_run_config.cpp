/*
 * Turns the active version of a role into run settings. LoadRoleRunConfig copies the plain columns
 * and decodes the JSON lists, and ApplyCliArguments then sorts the stored arguments into named
 * fields and extra flags.
 */
#include "corvane/autoops/role_run_config.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::autoops {
namespace {

// Budget and permission mode are accepted with hyphens or underscores. A key that is not
// recognized becomes a flag: {"effort": "high"} gives "--effort=high".
void ApplyCliArguments(std::string_view cli_args, RoleRunConfig& config) {
  for (const auto& [key, value] : json::DecodeOr<JsonMap>(cli_args)) {
    const std::string text = value.IsNumber() ? FormatFloat(value.Double()) : value.LenientString();
    if (IsOneOf(key, {"max-budget-usd", "max_budget_usd"})) {
      // Text that is not a number keeps the value from before, which is 0 unless another spelling
      // of the key has set it.
      config.max_budget_usd = ParseFloat(text).value_or(config.max_budget_usd);
    } else if (IsOneOf(key, {"permission-mode", "permission_mode"})) {
      config.permission_mode = text;
    } else if (key == "model") {
      config.model = text;
    } else {
      config.cli_params.push_back(fmt::format("--{}={}", key, text));
    }
  }
}

}  // namespace

std::optional<RoleRunConfig> LoadRoleRunConfig(const Context& ctx, const db::Database& db,
                                               std::string_view role_id) {
  if (role_id.empty()) return std::nullopt;
  const auto found =
      db.From<model::RoleVersion>(ctx)
          .Where("role_id = ? AND status = ?", role_id, model::RoleVersionStatus::kActive)
          .FirstOrNone();
  if (!found || !*found) return std::nullopt;

  using Texts = std::vector<std::string>;
  const model::RoleVersion& version = **found;
  RoleRunConfig config{.role_id = version.role_id,
                       .prompt = version.prompt,
                       .engine = version.engine,
                       .enabled_skills = json::DecodeOr<Texts>(version.enabled_skills),
                       .disabled_skills = json::DecodeOr<Texts>(version.disabled_skills),
                       .output_format = version.output_format,
                       .kb_ids = json::DecodeOr<Texts>(version.kb_ids)};
  // The permission mode, model and budget come from these arguments alone, so they stay empty or 0
  // when the arguments do not name them.
  ApplyCliArguments(version.cli_args, config);
  return config;
}

}  // namespace loom::corvane::autoops
