#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/engine_type.h"

namespace loom::corvane::model {

// A candidate awaits trial or approval; the active version is the one in use.
struct RoleVersionStatus {
  static constexpr auto kCandidate = "candidate";
  static constexpr auto kActive = "active";
  static constexpr auto kRetired = "retired";
};

// One version of an auto-ops role's definition.
struct RoleVersion {
  uint64_t id = 0;
  std::string role_id;
  int64_t version = 0;
  std::string prompt;
  std::string enabled_skills;   // JSON list of enabled skill ids.
  std::string disabled_skills;  // JSON list of disabled skill ids.
  std::string output_format;
  std::string engine;      // An EngineType.
  std::string cli_args;    // JSON object of extra coding-agent CLI arguments.
  std::string kb_ids;      // JSON list of knowledge-base ids.
  uint64_t parent_id = 0;  // The id of the version this one derives from.
  std::string status;      // A RoleVersionStatus.
  int64_t trials = 0;
  int64_t success_count = 0;
  double avg_cost = 0;  // In yuan.
  std::string note;
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<RoleVersion>& Table();
};

// Where an experience was learnt.
struct ExperienceSource {
  static constexpr auto kTask = "task";
  static constexpr auto kHumanReply = "human_reply";
};

// Something a role has learnt.
struct RoleExperience {
  uint64_t id = 0;
  std::string role_id;
  std::string task_id;
  std::string content;
  std::string source;  // An ExperienceSource.
  std::string sop;     // JSON object: standard operating procedure drawn from it.
  Time created_at;

  static const db::Table<RoleExperience>& Table();
};

}  // namespace loom::corvane::model
