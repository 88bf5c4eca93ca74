#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// The stages of onboarding, in order.
struct GuidedStage {
  static constexpr auto kResearch = "research";
  static constexpr auto kInput = "input";
  static constexpr auto kSummarize = "summarize";
  static constexpr auto kStrategy = "strategy";
  static constexpr auto kImport = "import";
  static constexpr auto kDone = "done";
};

// Whether an onboarding session is still going on.
struct GuidedSessionStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kDone = "done";
  static constexpr auto kAbandoned = "abandoned";
};

// A guided onboarding session.
struct GuidedSession {
  uint64_t id = 0;
  std::string session_id;
  std::string company_id;
  std::string project_id;
  std::string stage;          // A GuidedStage.
  std::string collected;      // JSON object of the information collected.
  std::string summary_json;   // JSON object.
  std::string strategy_json;  // JSON object of the proposed strategy.
  bool strategy_confirmed = false;
  std::string history;       // JSON list of the conversation turns.
  std::string research_ref;  // JSON list of research references.
  std::string status;        // A GuidedSessionStatus.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<GuidedSession>& Table();
};

}  // namespace loom::corvane::model
