#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

struct ConversationScope {
  static constexpr auto kPlatform = "platform";
  static constexpr auto kCompany = "company";
  static constexpr auto kProject = "project";
};

struct ConversationStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kDeleted = "deleted";
};

// A user's conversation with the platform's assistant or with a project's engine.
struct Conversation {
  uint64_t id = 0;
  std::string title;
  std::string scope;  // A ConversationScope.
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

struct MessageStatus {
  static constexpr auto kDone = "done";
};

// One turn of a conversation.
struct ChatMessage {
  // What its text columns may hold together: a question longer than that is refused, since no
  // model would read it whole.
  static constexpr size_t kMaxTextBytes = 1 << 20;

  uint64_t id = 0;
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
  std::string status;       // A MessageStatus.
  Time created_at;

  static const db::Table<ChatMessage>& Table();
};

struct ParseStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kDone = "done";
  static constexpr auto kError = "error";
};

// An uploaded file and the text drawn from it.
struct ChatAttachment {
  uint64_t id = 0;
  uint64_t conversation_id = 0;
  std::optional<uint64_t> message_id;
  std::string filename;
  int64_t file_size = 0;
  std::string file_type;
  std::string file_path;
  std::string parsed_text;
  std::string parse_status;  // A ParseStatus.
  Time created_at;
  std::optional<Time> deleted_at;

  static const db::Table<ChatAttachment>& Table();
};

// Links a conversation of project scope to the one that the project's engine keeps for it.
struct ChatConvMapping {
  uint64_t id = 0;
  uint64_t platform_id = 0;
  std::string project_id;
  uint64_t qx_conv_id = 0;
  Time created_at;
  Time updated_at;

  static const db::Table<ChatConvMapping>& Table();
};

}  // namespace loom::platform::model
