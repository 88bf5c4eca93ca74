#pragma once

#include "base/markitdown/markitdown_service.h"

namespace loom::markitdown {

// What a chat keeps of an attached file.
struct AttachmentText {
  std::string text;  // Of bounded length. After a failure, a notice that tells the reason.
  bool converted = false;
};

// `attachment_id` is only for the log.
AttachmentText ConvertAttachment(const Context& ctx, const MarkitdownService& converter,
                                 uint64_t attachment_id, std::string_view path);

// What follows the name's last dot, or "unknown"; at most 32 bytes, the width of the attachment's
// type column, cut on a character boundary.
std::string AttachmentFileType(std::string_view file_name);

}  // namespace loom::markitdown
