#include "skerrit/document/pdf_text.h"

#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "skerrit/document/limits.h"

namespace loom::skerrit::document {

Result<std::string> ExtractPdfText(std::string_view bytes) {
  // The library prints its complaints about a damaged file unless somebody takes them.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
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

}  // namespace loom::skerrit::document
