/*
 * Derives a document's type from the extension of its name, and refuses uploads whose extension,
 * or for docx and xlsx whose first bytes, do not fit. DetectFileType and ValidateUploadFormat both
 * start from LowerExtension, so neither depends on the case of the name.
 */
#include "corvane/service/knowledge/file_type.h"

#include "base/core/text.h"

namespace loom::corvane::knowledge {

std::string LowerExtension(std::string_view file_name) {
  const size_t mark = file_name.find_last_of("./\\");
  // A dot before the last slash belongs to a directory: "v1.2/notes" gives "", while
  // "v1.2/Notes.PDF" gives ".pdf".
  if (mark == std::string_view::npos || file_name[mark] != '.') return "";
  return ToLower(file_name.substr(mark));
}

std::string DetectFileType(std::string_view file_name) {
  const std::string extension = LowerExtension(file_name);
  if (extension == ".pdf") return FileType::kPdf;
  if (IsOneOf(extension, {".docx", ".doc"})) return FileType::kDocx;
  if (IsOneOf(extension, {".xlsx", ".xls"})) return FileType::kXlsx;
  if (IsOneOf(extension, {".md", ".markdown"})) return FileType::kMarkdown;
  return FileType::kText;
}

bool IsBinaryType(std::string_view file_type) {
  return IsOneOf(file_type, {FileType::kPdf, FileType::kDocx, FileType::kXlsx});
}

Result<void> ValidateUploadFormat(std::string_view file_name, std::string_view head) {
  constexpr std::string_view kZipSignature = "PK\x03\x04";
  const std::string extension = LowerExtension(file_name);
  if (extension.empty()) {
    return Errorf("文件缺少扩展名，仅支持 pdf / txt / md / markdown / docx / xlsx");
  }
  if (!IsOneOf(extension, {".pdf", ".txt", ".md", ".markdown", ".docx", ".xlsx"})) {
    return Errorf("不支持的文件类型 {}，仅支持 pdf / txt / md / markdown / docx / xlsx", extension);
  }
  // A head shorter than the four signature bytes fails too, so callers must pass at least that
  // many.
  if (IsOneOf(extension, {".docx", ".xlsx"}) && !head.starts_with(kZipSignature)) {
    return Errorf("文件内容与 {} 扩展名不符（缺少 OOXML/ZIP 魔数），疑似伪装或损坏文件", extension);
  }
  return {};
}

}  // namespace loom::corvane::knowledge
