#include "skerrit/document/pdf.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/file.h"
#include "skerrit/document/pdf_sandbox.h"

namespace loom::skerrit::document {
namespace {

std::string SalvagePrintable(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    const DecodedChar next = DecodeFirstChar(bytes);
    bytes.remove_prefix(next.size);
    if (next.value == '\n' || next.value == '\t' || IsPrintable(next.value)) {
      AppendChar(text, next.value);
    }
  }
  return text;
}

}  // namespace

Result<std::string> ParsePdf(const std::string& path) {
  const std::string bytes = TRY(os::ReadFile(path), "read pdf");
  std::string text = ExtractPdfTextInSandbox(bytes).value_or("");
  if (IsBlank(text)) text = SalvagePrintable(bytes);
  if (IsBlank(text)) return Error("pdf text extraction produced empty result");
  return text;
}

}  // namespace loom::skerrit::document
