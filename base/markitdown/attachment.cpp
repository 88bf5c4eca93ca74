/*
 * Turns an attached file into bounded text for a chat, and its name into a short type. A failed
 * conversion still gives text, the notice with the error, and only `converted` tells the two
 * apart.
 */
#include "base/markitdown/attachment.h"

#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::markitdown {

AttachmentText ConvertAttachment(const Context& ctx, const MarkitdownService& converter,
                                 uint64_t attachment_id, std::string_view path) {
  constexpr auto kTimeLimit = std::chrono::seconds(300);
  constexpr size_t kMaxTextBytes = 200'000;

  auto text = converter.ParseFile(ctx.WithTimeout(kTimeLimit), path);
  const bool converted =
      log::WarnIfFailed(text, "markitdown parse failed", {{"att_id", attachment_id}});
  if (!converted) text = fmt::format("解析失败: {}", text.error());
  return {CutBytes(*text, kMaxTextBytes, "\n... [content truncated]"), converted};
}

std::string AttachmentFileType(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // "a." and "a" are unknown, while "a.tar.gz" gives "gz" and ".profile" gives "profile".
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return "unknown";
  constexpr size_t kMaxTypeBytes = 32;
  return CutBytes(file_name.substr(dot + 1), kMaxTypeBytes);
}

}  // namespace loom::markitdown
