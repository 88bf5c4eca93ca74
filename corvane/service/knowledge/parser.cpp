#include "corvane/service/knowledge/parser.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/charset.h"
#include "corvane/service/knowledge/file_type.h"
#include "corvane/service/knowledge/printable.h"

namespace loom::corvane::knowledge {
namespace {

// How much of a file a piece takes at most, besides the rest of its last line.
constexpr size_t kPieceBytes = size_t{1} << 20;

// A few stray bytes are damage; many are another encoding.
bool LooksLikeGb18030(std::string_view bytes) {
  constexpr size_t kMinInvalidBytes = 5;
  size_t invalid = 0;
  for (std::string_view rest = bytes; !rest.empty();) {
    const DecodedChar next = DecodeFirstChar(rest);
    if (!next.valid) invalid += next.size;
    rest.remove_prefix(next.size);
  }
  return invalid >= kMinInvalidBytes && bytes.size() < 4 * invalid;
}

// Where the last GB18030 character that ends by `limit` ends. Its bytes tell a character's length
// only from its start, so it is read from the start.
size_t FloorGb18030Boundary(std::string_view bytes, size_t limit) {
  const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  size_t at = 0;
  while (at < bytes.size()) {
    size_t size = 1;
    if (byte(at) >= 0x81 && byte(at) <= 0xFE && at + 1 < bytes.size()) {
      size = byte(at + 1) >= 0x30 && byte(at + 1) <= 0x39 ? 4 : 2;
    }
    if (at + size > limit) break;
    at += size;
  }
  return at;
}

// The next piece of `rest`, which it takes off: up to a line end where there is one, which neither
// UTF-8 nor GB18030 uses within a character, or else up to a character's end.
std::string_view TakePiece(std::string_view& rest, bool as_gb18030) {
  size_t end = rest.size();
  if (end > kPieceBytes) {
    const size_t line_end = rest.rfind('\n', kPieceBytes - 1);
    const size_t char_end =
        as_gb18030 ? FloorGb18030Boundary(rest, kPieceBytes) : FloorCharBoundary(rest, kPieceBytes);
    end = line_end != std::string_view::npos ? line_end + 1 : std::max<size_t>(1, char_end);
  }
  const std::string_view piece = rest.substr(0, end);
  rest.remove_prefix(end);
  return piece;
}

std::string DecodeText(std::string_view bytes, bool as_gb18030) {
  if (as_gb18030) {
    if (const auto text = os::DecodeCharset(bytes, "GB18030")) return MarkUnstorable(*text);
  }
  return MarkUnstorable(bytes);
}

bool IsSuspect(char32_t c) {
  return c == kReplacementCharacter || (c < U' ' && c != U'\t' && c != U'\n' && c != U'\r');
}

// Counts the characters of a text that comes in pieces, and those of them that look garbled.
class GarbleCount {
 public:
  void Add(std::string_view text) {
    for (; !text.empty(); ++total_) {
      const DecodedChar next = DecodeFirstChar(text);
      if (IsSuspect(next.value)) ++suspect_;
      text.remove_prefix(next.size);
    }
  }

  std::string Reason() const {
    constexpr size_t kGarbledPercent = 5;
    if (total_ == 0 || suspect_ * 100 < total_ * kGarbledPercent) return "";
    return fmt::format(
        "降级解析：解析产物含 {}/{} 个疑似乱码/二进制字符（占比 {:.1f}%），内容可能不可用，"
        "请核对或改用 txt/md/pdf",
        suspect_, total_, 100.0 * static_cast<double>(suspect_) / static_cast<double>(total_));
  }

 private:
  size_t total_ = 0;
  size_t suspect_ = 0;
};

Result<std::string> ParseText(std::string_view content, const TextSink& sink) {
  const bool as_gb18030 = LooksLikeGb18030(content);
  GarbleCount count;
  while (!content.empty()) {
    const std::string text = DecodeText(TakePiece(content, as_gb18030), as_gb18030);
    count.Add(text);
    TRY(sink(text));
  }
  return count.Reason();
}

}  // namespace

Result<std::string> ParseDocument(std::string_view file_type, std::string_view content,
                                  const TextSink& sink) {
  if (file_type == FileType::kPdf) {
    if (!content.starts_with("%PDF-")) return Errorf("not a valid pdf file (missing %PDF magic)");
    TRY(ExtractPDFStreamText(content, sink));
    return std::string();
  }
  if (IsOneOf(file_type, {FileType::kDocx, FileType::kXlsx})) {
    PrintableFilter filter;
    while (!content.empty()) {
      const size_t size = std::min(content.size(), kPieceBytes);
      TRY(sink(filter.Add(content.substr(0, size))));
      content.remove_prefix(size);
    }
    TRY(sink(filter.Finish()));
    return std::string(
        "降级解析：docx/xlsx 为压缩容器，仅能抽取有限文本，正文可能不完整。"
        "建议另存为 PDF/TXT 后重新上传");
  }
  return ParseText(content, sink);
}

Result<ParsedText> ParseDocument(std::string_view file_type, std::string_view content) {
  ParsedText parsed;
  parsed.degraded_reason = TRY(ParseDocument(file_type, content, [&](std::string_view piece) {
    parsed.text += piece;
    return Result<void>();
  }));
  return parsed;
}

}  // namespace loom::corvane::knowledge
