#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// A draft is an optimised version that awaits approval.
struct SkillStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kDraft = "draft";
  static constexpr auto kDeprecated = "deprecated";
};

// Who may use a skill.
struct SkillScope {
  static constexpr auto kProject = "project";
  static constexpr auto kOrganization = "organization";
};

// One version of a skill in the catalogue.
struct Skill {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it last, whose take of
  // the host it counts in; empty for the engine's own and what came before. Never shown.
  std::string charged_project_id;
  std::string skill_id;
  int64_t version = 0;
  std::string name;
  std::string category;
  std::string definition;  // JSON.
  std::string status;      // A SkillStatus.
  std::string scope;       // A SkillScope.
  std::string notes;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Skill>& Table();
};

// Says that an agent holds a skill, and at which version.
struct AgentSkill {
  uint64_t id = 0;
  std::string agent_id;
  std::string skill_id;
  int64_t version = 0;
  Time created_at;

  static const db::Table<AgentSkill>& Table();
};

}  // namespace loom::corvane::model
