#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The agents, flow, budget and knowledge bases with which a project can be set up.
struct ProjectTemplate {
  uint64_t id = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;
  std::string name;
  std::string category;
  std::string industry;
  std::string description;
  std::string icon;
  std::string preset_agent_config;  // JSON list of preset agents.
  std::string preset_flow_yaml;
  std::string preset_budget;        // JSON object.
  std::string preset_kb_structure;  // JSON object.
  int64_t usage_count = 0;
  bool is_builtin = false;
  bool enabled = false;
  std::string approval_nodes;  // JSON list.
  int64_t version = 0;
  uint64_t parent_template_id = 0;  // The id of the template this one derives from; 0 for none.
  std::string source_project_id;
  std::string kind;

  static const db::Table<ProjectTemplate>& Table();
};

// Records that a template was applied to a project.
struct TemplateApplication {
  uint64_t id = 0;
  Time created_at;
  uint64_t template_id = 0;
  std::string target_project_id;
  std::string applied_by;
  std::string applied_config;  // JSON object of the settings applied.

  static const db::Table<TemplateApplication>& Table();
};

}  // namespace loom::corvane::model
