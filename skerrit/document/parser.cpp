#include "skerrit/document/parser.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "skerrit/document/docx.h"
#include "skerrit/document/gbk.h"
#include "skerrit/document/pdf.h"
#include "skerrit/document/xlsx.h"

namespace loom::skerrit::document {
namespace {

Result<std::string> ParseTxt(const std::string& path) {
  std::string bytes = TRY(os::ReadFile(path), "read file");
  if (IsValidUtf8(bytes)) return bytes;
  return DecodeGbk(bytes).value_or(bytes);
}

}  // namespace

Result<ParsedDocument> ParseDocument(const std::string& path) {
  const std::string extension = os::Extension(path);
  const std::string kind = ToLower(extension);
  const std::string title = TrimSuffix(os::BaseName(path), extension);
  const auto document = [&](std::string type, Result<std::string> text) -> Result<ParsedDocument> {
    if (!text) return text.error();
    return ParsedDocument{title, std::move(type), std::move(*text)};
  };
  if (IsOneOf(kind, {".txt", ".md", ".csv"})) return document(extension.substr(1), ParseTxt(path));
  if (kind == ".docx") return document("docx", ParseDocx(path));
  if (kind == ".xlsx") return document("xlsx", ParseXlsx(path));
  if (kind == ".pdf") return document("pdf", ParsePdf(path));
  return Errorf("unsupported file extension: {}", Quote(kind));
}

}  // namespace loom::skerrit::document
