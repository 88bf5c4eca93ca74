#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// One prompt and answer of the guided chat, with the user's feedback.
struct InteractionLog {
  uint64_t id = 0;
  std::string session_id;
  // Whose rows it counts among, as what the project keeps in the database; never shown.
  std::string project_id;
  std::string interaction_type;  // Kind of interaction (for example "guided_chat").
  std::string agent_role;
  std::string task_id;
  std::string prompt;
  std::string output;
  std::string model_used;
  int64_t tokens_input = 0;
  int64_t tokens_output = 0;
  double cost = 0;         // In yuan.
  std::string tool_calls;  // JSON list.
  std::string feedback_type;
  std::string feedback_note;
  int64_t duration = 0;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<InteractionLog>& Table();
};

// Feedback on an interaction or on a task's output.
struct FeedbackRecord {
  uint64_t id = 0;
  std::string project_id;
  uint64_t interaction_id = 0;
  std::string task_id;
  std::string feedback_type;
  std::string diff;
  std::string original_output;
  std::string best_output;
  std::string implicit_metric;
  double implicit_value = 0;
  std::string source;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<FeedbackRecord>& Table();
};

}  // namespace loom::corvane::model
