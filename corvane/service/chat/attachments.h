#pragma once

#include "base/db/database.h"
#include "base/json/json.h"
#include "base/markitdown/markitdown_service.h"
#include "base/task/task_group.h"
#include "corvane/config/row_room.h"
#include "corvane/config/store_room.h"
#include "corvane/model/conversation.h"

namespace loom::corvane::chat {

// An attachment as a turn uses and stores it.
struct AttachmentSummary {
  std::string content;  // Empty unless the file has been converted.
  std::string filename;
  int64_t size = 0;
  std::string type;
};
JSON_FIELDS(AttachmentSummary, content, filename, size, type);

// The files of conversations, which are converted to text in the background. Thread-safe.
class Attachments {
 public:
  // What it stores counts against the bound of the conversation's project as `room` weighs it,
  // and the text of a file, once converted, as `rows` weighs it: a text that does not fit is not
  // kept, and the file's conversion fails.
  Attachments(db::Database db, const markitdown::MarkitdownService& converter,
              const config::StoreRoom& room, const config::RowRoom& rows)
      : db_(std::move(db)), converter_(converter), room_(room), rows_(rows) {}

  // Gives the row while it is still pending. A file that would take the conversation's project
  // past its bound is refused before anything is written (config::StoreRoom).
  Result<model::ChatAttachment> Upload(const Context& ctx, uint64_t conversation_id,
                                       std::string_view file_name, std::string_view content);

  // Passes over the ids of other conversations. A failure is logged and gives none.
  std::vector<AttachmentSummary> Summarize(const Context& ctx, uint64_t conversation_id,
                                           const std::vector<uint64_t>& ids) const;

  void Stop() { tasks_.Stop(); }

 private:
  void Convert(const Context& ctx, const model::ChatAttachment& attachment,
               const std::string& project_id) const;

  const db::Database db_;
  const markitdown::MarkitdownService& converter_;
  const config::StoreRoom& room_;
  const config::RowRoom& rows_;
  TaskGroup tasks_{"chat-attachments"};
};

}  // namespace loom::corvane::chat
