#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// What a model's report is about.
struct AIReportType {
  static constexpr auto kAnalysis = "analysis";
  static constexpr auto kDaily = "daily";
  static constexpr auto kClosing = "closing";
  static constexpr auto kDeepResearch = "deep_research";
};

// A report begins as a draft.
struct AIReportStatus {
  static constexpr auto kDraft = "draft";
};

// A report written by a model.
struct AIReport {
  uint64_t id = 0;
  std::string project_id;
  std::string type;  // An AIReportType.
  std::string title;
  std::string content;     // JSON.
  std::string suggestion;  // JSON list.
  std::string status;      // An AIReportStatus.
  std::optional<Time> applied_at;
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<AIReport>& Table();
};

}  // namespace loom::corvane::model
