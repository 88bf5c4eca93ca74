#pragma once

#include <string>
#include <string_view>

#include "base/db/database.h"
#include "corvane/llm/gateway.h"

namespace loom::corvane::flow {

struct Requirement {
  std::string project_id;
  std::string prompt;
  std::string name;
  std::string description;
};
JSON_FIELDS(Requirement, project_id, prompt, name, description);

struct GenerateResult {
  std::string yaml_content;
  std::string name;
  std::string description;
  std::string warning;  // Why the draft could not be saved as it is.
};
JSON_FIELDS(GenerateResult, yaml_content, name, description, OMIT_EMPTY(warning));

// Has a model draft a flow for a requirement in words. It stores nothing. Thread-safe.
class Generator {
 public:
  Generator(db::Database db, llm::Gateway& llm) : db_(std::move(db)), llm_(llm) {}

  Result<GenerateResult> GenerateYAML(const Context& ctx, const Requirement& requirement) const;

 private:
  std::string DescribeRoles(const Context& ctx, std::string_view project_id) const;

  const db::Database db_;
  llm::Gateway& llm_;
};

}  // namespace loom::corvane::flow
