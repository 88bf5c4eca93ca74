#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/json/fields.h"

namespace loom::corvane::agent {

// The kinds of project. Every one but kGeneral has built-in roles.
struct ProjectCategory {
  static constexpr auto kSoftware = "software";
  static constexpr auto kEcommerce = "ecommerce";
  static constexpr auto kContent = "content";
  static constexpr auto kManufacture = "manufacture";
  static constexpr auto kGeneral = "general";
};

inline constexpr std::array kAllCategories = {
    ProjectCategory::kSoftware, ProjectCategory::kEcommerce, ProjectCategory::kContent,
    ProjectCategory::kManufacture, ProjectCategory::kGeneral};

// A role that an agent can fill.
struct RoleTemplate {
  std::string role_key;  // What agents carry as their `role`.
  std::string role_name;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;  // What it must never do without a person.
  std::vector<std::string> skills;
  std::vector<std::string> connectors;
};
JSON_FIELDS(RoleTemplate, role_key, role_name, role_description, responsibility_boundary,
            human_red_line, skills, connectors);

// A key is unique within its category only: every category has its own "manager".
struct CategorizedRole {
  std::string category;
  RoleTemplate role;
};

}  // namespace loom::corvane::agent
