// Writes AGENTS.md, which tells a coding agent on the project's server which project it is in and
// which working rules apply.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/core/result.h"
#include "corvane/config/config.h"

namespace loom::corvane::agentsmd {

// What the file says besides the project section of the configuration.
struct TemplateData {
  std::string project_id;
  std::string database_name;
  std::string database_host;
  int database_port = 0;
  std::string generated_at;
};

class Generator {
 public:
  explicit Generator(config::ProjectConfig project) : project_(std::move(project)) {}

  // Creates or replaces AGENTS.md in `directory`, which must exist; empty means the working
  // directory. Values are inserted as they are, without escaping.
  Result<void> Generate(std::string_view directory, const TemplateData& data) const;

 private:
  config::ProjectConfig project_;
};

}  // namespace loom::corvane::agentsmd
