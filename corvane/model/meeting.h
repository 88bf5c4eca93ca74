#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// An analysis claims a pending meeting and ends in done or error.
struct MeetingStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kAnalyzing = "analyzing";
  static constexpr auto kDone = "done";
  static constexpr auto kError = "error";
};

// How the minutes arrived.
struct MeetingSource {
  static constexpr auto kPaste = "paste";
  static constexpr auto kUpload = "upload";
};

// The minutes of a meeting, and what a model drew from them.
struct Meeting {
  uint64_t id = 0;
  std::string meeting_id;
  std::string project_id;
  std::string company_id;
  std::string title;
  std::optional<Time> held_at;
  std::string participants;  // JSON list of participant names.
  std::string source_type;   // A MeetingSource.
  std::string raw_content;
  std::string summary;
  std::string decisions;     // JSON list.
  std::string action_items;  // JSON list of action items as extracted.
  std::string kb_id;
  std::string doc_ids;  // JSON list of knowledge document ids made from the minutes.
  std::string status;   // A MeetingStatus.
  std::string error_msg;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Meeting>& Table();
};

// An item is converted once an auto-ops task has been made of it.
struct ActionItemStatus {
  static constexpr auto kOpen = "open";
  static constexpr auto kConverted = "converted";
};

// Something that a meeting decided must be done.
struct MeetingActionItem {
  uint64_t id = 0;
  std::string item_id;
  std::string meeting_id;
  std::string project_id;
  std::string content;
  std::string assignee;
  std::optional<Time> deadline;
  std::string status;  // An ActionItemStatus.
  std::string auto_ops_task_id;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<MeetingActionItem>& Table();
};

}  // namespace loom::corvane::model
