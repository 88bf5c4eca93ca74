#include "skerrit/document/pdf.h"

#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/file.h"
#include "base/task/crash_guard.h"
#include "skerrit/document/limits.h"

namespace loom::skerrit::document {
namespace {

Result<std::string> ExtractText(std::string_view bytes) {
  // The library prints its complaints about a damaged file unless somebody takes them.
  static std::once_flag silenced;
  std::call_once(silenced, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });

  const std::unique_ptr<poppler::document> pdf(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!pdf || pdf->is_locked()) return Error("unreadable pdf");
  std::string text;
  for (int index = 0; index < pdf->pages() && text.size() < kMaxTextBytes; ++index) {
    const std::unique_ptr<poppler::page> page(pdf->create_page(index));
    if (!page) continue;
    const poppler::byte_array utf8 =
        page->text({}, poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.begin(), utf8.end());
    text += '\n';
  }
  return text;
}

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
  std::string text = GuardCrash([&] { return ExtractText(bytes); }).value_or("");
  if (IsBlank(text)) text = SalvagePrintable(bytes);
  if (IsBlank(text)) return Error("pdf text extraction produced empty result");
  return text;
}

}  // namespace loom::skerrit::document
