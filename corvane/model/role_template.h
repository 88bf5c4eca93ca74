#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The current entry of a role in the role library.
struct RoleTemplateRecord {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string category;
  std::string role_key;
  std::string role_name;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
  std::string skills;      // JSON list of skill ids.
  std::string connectors;  // JSON list of connector ids.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<RoleTemplateRecord>& Table();
};

// A snapshot of a role template.
struct RoleTemplateVersion {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string category;
  std::string role_key;
  int64_t version = 0;
  std::string role_name;
  std::string role_description;
  std::string responsibility_boundary;
  std::string human_red_line;
  std::string skills;      // JSON list of skill ids.
  std::string connectors;  // JSON list of connector ids.
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<RoleTemplateVersion>& Table();
};

}  // namespace loom::corvane::model
