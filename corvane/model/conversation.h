#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Lists leave out deleted conversations.
struct ConversationStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kDeleted = "deleted";
};

// A chat of a platform user.
struct Conversation {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it, where it belongs to no
  // project, whose take of the host it counts in; empty otherwise and for what came before. Never
  // shown.
  std::string charged_project_id;
  std::string title;
  std::string scope;
  std::optional<uint64_t> company_id;
  std::optional<std::string> project_id;
  uint64_t user_id = 0;
  std::string model_pref;
  std::string summary;
  std::string status;  // A ConversationStatus.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Conversation>& Table();
};

// One message of a conversation.
struct ChatMessage {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it, where it belongs to no
  // project, whose take of the host it counts in; empty otherwise and for what came before. Never
  // shown.
  std::string charged_project_id;
  uint64_t conversation_id = 0;
  std::string role;
  std::string content;
  std::string reasoning_content;
  std::string tool_calls;  // JSON list.
  std::string tool_call_id;
  std::string model_used;
  int64_t tokens_input = 0;
  int64_t tokens_output = 0;
  int64_t duration_ms = 0;
  std::string attachments;  // JSON list.
  std::string status;
  Time created_at;

  static const db::Table<ChatMessage>& Table();
};

// Whether the text of an attachment has been extracted.
struct ParseStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kDone = "done";
  static constexpr auto kError = "error";
};

// A file uploaded into a conversation, with its extracted text.
struct ChatAttachment {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it, where it belongs to no
  // project, whose take of the host it counts in; empty otherwise and for what came before. Never
  // shown.
  std::string charged_project_id;
  uint64_t conversation_id = 0;
  std::optional<uint64_t> message_id;  // Absent until the message is stored.
  std::string filename;
  int64_t file_size = 0;  // In bytes.
  std::string file_type;
  std::string file_path;
  std::string parsed_text;
  std::string parse_status;  // A ParseStatus.
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<ChatAttachment>& Table();
};

}  // namespace loom::corvane::model
