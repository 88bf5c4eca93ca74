#pragma once

#include <cstdint>
#include <string>

#include "base/json/json.h"

namespace loom::corvane::deploy {

struct DeployType {
  static constexpr auto kStaticSite = "static_site";
  static constexpr auto kSPA = "spa";
  static constexpr auto kGoBinary = "go_binary";
};

struct StartDeployInput {
  uint64_t project_id = 0;
  std::string deploy_type;  // A DeployType.
  std::string source_dir;   // For a server program with `build_dir`, the program file.
  std::string build_dir;    // A finished build; with it nothing is built.
  int64_t port = 0;         // Of a server program.
};
JSON_FIELDS(StartDeployInput, project_id, deploy_type, source_dir, build_dir, port);

}  // namespace loom::corvane::deploy
