#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// What an advice proposes.
struct AdviceType {
  static constexpr auto kRoleAdd = "role_add";
  static constexpr auto kScaleOut = "scale_out";
  static constexpr auto kSkillAttach = "skill_attach";
  static constexpr auto kStageUpgrade = "stage_upgrade";
};

// How strongly an advice is urged.
struct AdvicePriority {
  static constexpr auto kRequired = "required";
  static constexpr auto kOptional = "optional";
};

// Only pending advice can be accepted; it is applied once it has been carried out.
struct AdviceStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kAccepted = "accepted";
  static constexpr auto kApplied = "applied";
  static constexpr auto kDeferred = "deferred";
  static constexpr auto kDeclined = "declined";
  static constexpr auto kExpired = "expired";
};

// Advice on growing the organisation.
struct GrowthAdvice {
  uint64_t id = 0;
  std::string project_id;
  std::string advice_id;
  std::string type;  // An AdviceType.
  std::string title;
  std::string reason;
  std::string role_key;
  std::string role_name;
  std::string responsibility;
  std::string skills_draft;          // JSON list of proposed skills.
  double est_monthly_cost = 0;       // In yuan.
  double est_total_cost_change = 0;  // In yuan.
  std::string benchmark;
  std::string priority;  // An AdvicePriority.
  std::string status;    // An AdviceStatus.
  std::optional<Time> cooldown_until;
  std::optional<Time> applied_at;
  std::string applied_by;
  std::string decided_by;
  std::string evidence;  // JSON list of EvidenceItem.
  uint64_t source_round = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<GrowthAdvice>& Table();
};

}  // namespace loom::corvane::model
