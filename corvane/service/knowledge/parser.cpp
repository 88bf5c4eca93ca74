#include "corvane/service/knowledge/parser.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/charset.h"
#include "corvane/service/knowledge/file_type.h"
#include "corvane/service/knowledge/printable.h"

namespace loom::corvane::knowledge {
namespace {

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

std::string DecodeText(std::string_view bytes) {
  if (LooksLikeGb18030(bytes)) {
    if (const auto text = os::DecodeCharset(bytes, "GB18030")) return MarkUnstorable(*text);
  }
  return MarkUnstorable(bytes);
}

bool IsSuspect(char32_t c) {
  return c == kReplacementCharacter || (c < U' ' && c != U'\t' && c != U'\n' && c != U'\r');
}

std::string GarbledReason(std::string_view text) {
  constexpr size_t kGarbledPercent = 5;
  size_t total = 0;
  size_t suspect = 0;
  for (; !text.empty(); ++total) {
    const DecodedChar next = DecodeFirstChar(text);
    if (IsSuspect(next.value)) ++suspect;
    text.remove_prefix(next.size);
  }
  if (total == 0 || suspect * 100 < total * kGarbledPercent) return "";
  return fmt::format(
      "降级解析：解析产物含 {}/{} 个疑似乱码/二进制字符（占比 {:.1f}%），内容可能不可用，"
      "请核对或改用 txt/md/pdf",
      suspect, total, 100.0 * static_cast<double>(suspect) / static_cast<double>(total));
}

}  // namespace

Result<ParsedText> ParseDocument(std::string_view file_type, std::string_view content) {
  if (file_type == FileType::kPdf) {
    if (!content.starts_with("%PDF-")) return Errorf("not a valid pdf file (missing %PDF magic)");
    return ParsedText{TRY(ExtractPDFStreamText(content))};
  }
  if (IsOneOf(file_type, {FileType::kDocx, FileType::kXlsx})) {
    return ParsedText{ExtractPrintable(content),
                      "降级解析：docx/xlsx 为压缩容器，仅能抽取有限文本，正文可能不完整。"
                      "建议另存为 PDF/TXT 后重新上传"};
  }
  ParsedText parsed{DecodeText(content)};
  parsed.degraded_reason = GarbledReason(parsed.text);
  return parsed;
}

}  // namespace loom::corvane::knowledge
