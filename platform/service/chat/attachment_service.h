#pragma once

#include "base/db/database.h"
#include "base/json/json.h"
#include "base/markitdown/attachment.h"
#include "base/markitdown/markitdown_service.h"
#include "base/task/task_group.h"
#include "platform/model/conversation.h"
#include "platform/service/storage/user_storage.h"

namespace loom::platform::service {

// An attachment as a message carries it.
struct AttachmentSummary {
  std::string filename;
  int64_t size = 0;
  std::string type;
  std::string content;  // Of bounded length; empty unless the file has been converted.
};
JSON_FIELDS(AttachmentSummary, filename, size, type, content);

// The files of conversations. Thread-safe.
class AttachmentService {
 public:
  AttachmentService(db::Database db, const UserStorage& storage, markitdown::Options options,
                    const Clock& clock)
      : db_(std::move(db)), storage_(storage), converter_(std::move(options), clock) {}

  // Gives the row while it is pending; the file becomes text in the background. The file counts
  // against what the conversation's user may keep, which refuses it with 1001 at the bound.
  Result<model::ChatAttachment> UploadAttachment(const Context& ctx,
                                                 const model::Conversation& conversation,
                                                 const std::string& filename,
                                                 std::string_view content);

  // Leaves out the ids that are not of this conversation.
  Result<std::vector<AttachmentSummary>> Summaries(const Context& ctx,
                                                   const model::Conversation& conversation,
                                                   const std::vector<uint64_t>& ids) const;

 private:
  // The text counts against what the attachment's user may keep, as its file does.
  void ParseAttachment(const Context& ctx, uint64_t user_id,
                       const model::ChatAttachment& attachment) const;
  Result<void> SaveText(const Context& ctx, uint64_t user_id, uint64_t attachment_id,
                        const markitdown::AttachmentText& parsed) const;

  db::Database db_;
  const UserStorage& storage_;
  const markitdown::MarkitdownService converter_;
  TaskGroup conversions_{"attachment conversion"};
};

}  // namespace loom::platform::service
