#include "corvane/handler/autoops/roles/run_config.h"

#include "base/core/text.h"

namespace loom::corvane::handler {
namespace {

std::optional<std::vector<std::string>> Names(const Json& list) {
  if (!list.IsArray()) return std::nullopt;
  auto names = list.Strings();
  std::erase_if(names, IsBlank);
  return names;
}

Json Decoded(const std::string& stored) { return Json::Parse(stored).value_or(Json(stored)); }

}  // namespace

autoops::RoleVersionConfig ReadRunConfig(const Json& run_config) {
  autoops::RoleVersionConfig config{
      .enabled_skills = Names(run_config["enabled_skills"]),
      .disabled_skills = Names(run_config["disabled_skills"]),
      .output_format = Trim(run_config["output_format"].String()),
      .engine = Trim(run_config["engine"].String()),
      .kb_ids = Names(run_config["kb_ids"]),
  };
  if (auto args = json::Decode<JsonMap>(run_config["cli_args"])) config.cli_args = std::move(*args);
  return config;
}

Json RunConfigOf(const model::RoleVersion& version) {
  return {{"prompt", version.prompt},
          {"enabled_skills", Decoded(version.enabled_skills)},
          {"disabled_skills", Decoded(version.disabled_skills)},
          {"output_format", version.output_format},
          {"engine", version.engine},
          {"cli_args", Decoded(version.cli_args)},
          {"kb_ids", Decoded(version.kb_ids)}};
}

}  // namespace loom::corvane::handler
