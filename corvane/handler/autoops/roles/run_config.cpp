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

// The text itself only when it is no JSON, rather than made beside every value parsed.
Json Decoded(const std::string& stored) {
  auto parsed = Json::Parse(stored);
  return parsed ? *std::move(parsed) : Json(stored);
}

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

// Set member by member, as a list in braces would copy each long value once more.
Json RunConfigOf(const model::RoleVersion& version) {
  Json config = Json::Object();
  config.Set("prompt", version.prompt);
  config.Set("enabled_skills", Decoded(version.enabled_skills));
  config.Set("disabled_skills", Decoded(version.disabled_skills));
  config.Set("output_format", version.output_format);
  config.Set("engine", version.engine);
  config.Set("cli_args", Decoded(version.cli_args));
  config.Set("kb_ids", Decoded(version.kb_ids));
  return config;
}

}  // namespace loom::corvane::handler
