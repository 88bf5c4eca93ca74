#include "corvane/handler/autoops/roles/run_config.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/json/decode.h"
#include "base/json/raw.h"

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

// A text as Encode writes it is moved in as it stands, as reading it again would write the same.
Json Taken(std::string& kept, bool encoded) {
  if (encoded && !kept.empty() && json::Check(kept)) {
    if (auto raw = RawJson::Adopt(std::move(kept))) return Json(*std::move(raw));
  }
  return Decoded(kept);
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
Json RunConfigOf(model::RoleVersion&& version,
                 std::initializer_list<std::string model::RoleVersion::*> encoded) {
  using model::RoleVersion;
  const auto take = [&](std::string RoleVersion::* member) {
    return Taken(version.*member, std::ranges::find(encoded, member) != encoded.end());
  };
  Json config = Json::Object();
  config.Set("prompt", std::move(version.prompt));
  config.Set("enabled_skills", take(&RoleVersion::enabled_skills));
  config.Set("disabled_skills", take(&RoleVersion::disabled_skills));
  config.Set("output_format", std::move(version.output_format));
  config.Set("engine", std::move(version.engine));
  config.Set("cli_args", take(&RoleVersion::cli_args));
  config.Set("kb_ids", take(&RoleVersion::kb_ids));
  return config;
}

}  // namespace loom::corvane::handler
