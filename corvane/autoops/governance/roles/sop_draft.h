#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/model/role_version.h"

namespace loom::corvane::autoops {

// The outline of a role's standard operating procedure.
struct SOPDraft {
  std::string name;
  std::string description;
  std::vector<std::string> steps;
  std::vector<std::string> params;
  uint64_t source_exp_id = 0;
};
JSON_FIELDS(SOPDraft, JSON_KEY(name, "Name"), JSON_KEY(description, "Description"),
            JSON_KEY(steps, "Steps"), JSON_KEY(params, "Params"),
            JSON_KEY(source_exp_id, "SourceExpID"));

// The built-in steps under the role's name. The experiences are counted and cited, not read.
SOPDraft GenerateSOPDraft(std::string_view role_name,
                          std::span<const model::RoleExperience> experiences);

}  // namespace loom::corvane::autoops
