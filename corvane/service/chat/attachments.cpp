/*
 * Takes in files for conversations, has them converted to text in the background and gives their
 * texts to a chat turn. Upload checks the room, saves the file, records a pending row and starts
 * Convert, which later writes the text and the final status into that row. Summarize reads the
 * rows whatever their state, so a turn does not wait for a conversion.
 */
#include "corvane/service/chat/attachments.h"

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "base/markitdown/attachment.h"
#include "base/os/directory.h"

namespace loom::corvane::chat {

using model::ChatAttachment, model::ParseStatus;

Result<ChatAttachment> Attachments::Upload(const Context& ctx, uint64_t conversation_id,
                                           std::string_view file_name, std::string_view content) {
  const auto conversation =
      TRY(db_.From<model::Conversation>(ctx).WhereID(conversation_id).First(), "find conversation");
  // One of a conversation outside any project counts to the project whose request uploads it.
  std::string project = conversation.project_id.value_or("");
  // Filled only for a conversation without a project. If the request is charged to "3", both
  // charged and project become "3"; in a conversation of project "7", charged stays empty and
  // project is "7".
  const std::string charged = project.empty() ? rows_.ChargedTo(ctx) : "";
  if (project.empty()) project = charged;
  // The room is asked for before SaveUpload, so that a refused upload leaves no file behind.
  const auto room = TRY(room_.For(ctx, project, content.size()), "save upload");
  const std::string path = TRY(converter_.SaveUpload(file_name, content), "save upload");
  ChatAttachment attachment{.charged_project_id = charged,
                            .conversation_id = conversation_id,
                            .filename = std::string(file_name),
                            .file_size = std::ssize(content),
                            .file_type = markitdown::AttachmentFileType(file_name),
                            .file_path = path,
                            .parse_status = ParseStatus::kPending};
  if (auto created = db_.Create(ctx, attachment); !created) {
    // A file that no row names would never be converted or removed.
    log::WarnIfFailed(os::Remove(path), "remove unrecorded upload failed", {{"path", path}});
    return created.error().Wrap("create attachment");
  }
  // The row must exist by now, as Convert finds it by its id. The task may outlive this call, so
  // it holds copies of the attachment and project and takes its own context.
  tasks_.Spawn(
      [this, attachment, project](const Context& task) { Convert(task, attachment, project); });
  return attachment;
}

void Attachments::Convert(const Context& ctx, const ChatAttachment& attachment,
                          const std::string& project_id) const {
  const auto [text, converted] =
      markitdown::ConvertAttachment(ctx, converter_, attachment.id, attachment.file_path);
  const auto row = db_.From<ChatAttachment>(ctx.Detached()).WhereID(attachment.id);
  // The text is stored even when the conversion failed, but then with kError, and Summarize gives
  // such a row no content.
  const auto kept = rows_.Keep(ctx.Detached(), project_id, text.size(), [&]() -> Result<void> {
    TRY(row.Update({{"parsed_text", text},
                    {"parse_status", converted ? ParseStatus::kDone : ParseStatus::kError}}));
    return {};
  });
  if (log::WarnIfFailed(kept, "attachment text not stored", {{"att_id", attachment.id}})) return;
  // Reached when the text did not fit or could not be written. This update carries no text and so
  // asks for no room; without it the row would stay pending.
  log::WarnIfFailed(row.Update({{"parse_status", ParseStatus::kError}}),
                    "attachment status not stored", {{"att_id", attachment.id}});
}

std::vector<AttachmentSummary> Attachments::Summarize(const Context& ctx, uint64_t conversation_id,
                                                      const std::vector<uint64_t>& ids) const {
  // Counted in bytes: Chinese text at three bytes a character reaches it after some 6,666
  // characters. It bounds each file's share of both the prompt and the stored user message.
  constexpr size_t kMaxContentBytes = 20'000;
  if (ids.empty()) return {};
  // The rows come in the order of their ids, not in that of the request, and an id given twice
  // yields one row.
  const auto rows = db_.From<ChatAttachment>(ctx)
                        .Where("conversation_id = ? AND id IN ?", conversation_id, ids)
                        .Order("id")
                        .Find();
  if (!log::WarnIfFailed(rows, "聊天附件查询失败，附件摘要将为空")) return {};

  std::vector<AttachmentSummary> summaries;
  for (const ChatAttachment& row : *rows) {
    const bool converted = row.parse_status == ParseStatus::kDone;
    summaries.push_back(
        {.content =
             converted ? CutBytes(row.parsed_text, kMaxContentBytes, "\n... [truncated]") : "",
         .filename = row.filename,
         .size = row.file_size,
         .type = row.file_type});
  }
  return summaries;
}

}  // namespace loom::corvane::chat
