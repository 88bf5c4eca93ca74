/*
 * Keeps the files of conversations and turns them into text for the prompt. An upload writes the
 * file and its row under the user's storage bound, then starts a background conversion, which
 * saves the text and final status through the same bound. `Summaries` later reads whatever state
 * the rows have reached, so a file still being converted appears by name but without content.
 */
#include "platform/service/chat/attachment_service.h"

#include <algorithm>

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "base/markitdown/attachment.h"
#include "base/os/directory.h"
#include "platform/errors/errors.h"

namespace loom::platform::service {

using model::ChatAttachment, model::ParseStatus;

Result<ChatAttachment> AttachmentService::UploadAttachment(const Context& ctx,
                                                           const model::Conversation& conversation,
                                                           const std::string& filename,
                                                           std::string_view content) {
  // file_size is the length of the bytes received, and it is also the amount weighed against the
  // user's storage.
  ChatAttachment attachment{.conversation_id = conversation.id,
                            .filename = filename,
                            .file_size = std::ssize(content),
                            .file_type = markitdown::AttachmentFileType(filename)};
  // The file is written while the user's storage is held, so that uploads at once are weighed one
  // after another, and it goes again when its row is not committed.
  const auto kept = storage_.Keep(
      ctx, conversation.user_id, attachment.file_size, [&](const db::Database& tx) -> Result<void> {
        // The path is assigned only when the save succeeds, so an empty path after a failure means
        // there is no file to remove.
        attachment.file_path = TRY(converter_.SaveUpload(filename, content), "save upload");
        TRY(tx.Create(ctx, attachment), "create attachment");
        return {};
      });
  // Covers a row that could not be created and a transaction that failed to commit; in both cases
  // the file was already on disk.
  if (!kept) {
    if (!attachment.file_path.empty()) {
      // A file that no row names would never be converted or removed.
      log::WarnIfFailed(os::Remove(attachment.file_path), "remove unrecorded upload failed",
                        {{"path", attachment.file_path}});
    }
    return kept.error();
  }
  // The task outlives this call, so it takes copies of the row and user id, and the context it is
  // given rather than the request's. It starts only after the row is committed, because SaveText
  // updates that row.
  conversions_.Spawn([this, attachment, user_id = conversation.user_id](const Context& life) {
    ParseAttachment(life, user_id, attachment);
  });
  return attachment;
}

Result<std::vector<AttachmentSummary>> AttachmentService::Summaries(
    const Context& ctx, const model::Conversation& conversation,
    const std::vector<uint64_t>& ids) const {
  constexpr size_t kMaxPromptBytes = 20'000;
  std::vector<AttachmentSummary> summaries;
  if (ids.empty()) return summaries;

  // A conversation holds few attachments and a list of ids may be long: the ids are matched
  // against the conversation's own here, rather than each sent to the database.
  const auto own = TRY(db_.From<ChatAttachment>(ctx)
                           .Where("conversation_id = ?", conversation.id)
                           .Pluck<uint64_t>("id"),
                       "query attachments");
  // Sorted in a copy for the binary search, which leaves the caller's list as it was. With ids {9,
  // 4, 9} and own {4, 5, 9}, wanted becomes {4, 9}: a repeated id is loaded once.
  std::vector<uint64_t> asked = ids;
  std::ranges::sort(asked);
  std::vector<uint64_t> wanted;
  for (const uint64_t id : own) {
    if (std::ranges::binary_search(asked, id)) wanted.push_back(id);
  }
  std::vector<ChatAttachment> found;
  if (!wanted.empty()) {
    const auto rows = db_.From<ChatAttachment>(ctx).Where("id IN ? AND conversation_id = ?", wanted,
                                                          conversation.id);
    found = TRY(rows.Order("id").Find(), "query attachments");
  }
  for (const ChatAttachment& file : found) {
    const bool converted = file.parse_status == ParseStatus::kDone;
    // A file that is pending or failed is still listed, but with empty content. That keeps the
    // failure text ParseAttachment stores in parsed_text out of the prompt.
    summaries.push_back(
        {file.filename, file.file_size, file.file_type,
         converted ? CutBytes(file.parsed_text, kMaxPromptBytes, "\n... [truncated]") : ""});
  }
  if (summaries.size() < ids.size()) {
    log::Warn(
        "部分附件不存在或不属于当前对话，已忽略",
        {{"conv_id", conversation.id}, {"requested", ids.size()}, {"loaded", summaries.size()}});
  }
  return summaries;
}

// Tries up to three saves, each smaller in meaning: the text, then the reason it was refused, then
// nothing. Errors other than kErrValidation go straight to the log.
void AttachmentService::ParseAttachment(const Context& ctx, uint64_t user_id,
                                        const ChatAttachment& attachment) const {
  auto parsed = markitdown::ConvertAttachment(ctx, converter_, attachment.id, attachment.file_path);
  // Detached, so that the result is still saved when the task's own context is cancelled during
  // the conversion.
  auto saved = SaveText(ctx.Detached(), user_id, attachment.id, parsed);
  if (const auto* refusal = saved ? nullptr : saved.error().app();
      refusal && refusal->code == kErrValidation) {
    // Past the user's bound the text is not kept, and the attachment tells why where that fits.
    log::Warn("attachment text not kept", {{"att_id", attachment.id}, {"error", saved.error()}});
    // refusal was obtained from the error in saved, so its message is read before saved is
    // assigned again.
    parsed = {.text = "解析失败: " + refusal->message, .converted = false};
    saved = SaveText(ctx.Detached(), user_id, attachment.id, parsed);
    // An empty text adds 0 bytes, so it asks for no more room and the status can still be updated.
    if (!saved) saved = SaveText(ctx.Detached(), user_id, attachment.id, {});
  }
  log::WarnIfFailed(saved, "save attachment text failed", {{"att_id", attachment.id}});
}

Result<void> AttachmentService::SaveText(const Context& ctx, uint64_t user_id,
                                         uint64_t attachment_id,
                                         const markitdown::AttachmentText& parsed) const {
  // The text is weighed at its full length, on top of the file's size counted at upload. The
  // update runs on tx, so it is part of what Keep commits or refuses.
  return storage_.Keep(
      ctx, user_id, std::ssize(parsed.text), [&](const db::Database& tx) -> Result<void> {
        TRY(tx.From<ChatAttachment>(ctx)
                .WhereID(attachment_id)
                .Update({{"parsed_text", parsed.text},
                         {"parse_status",
                          parsed.converted ? ParseStatus::kDone : ParseStatus::kError}}));
        return {};
      });
}

}  // namespace loom::platform::service
