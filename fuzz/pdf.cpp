// PDF files come from users' desktops. The text layer is read in-process here, without the
// sandbox that the edge node puts around it, so that a fault shows where it happens; the text must
// clean to valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/core/utf8.h"
#include "skerrit/document/clean_text.h"
#include "skerrit/document/pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom;
  const auto text = skerrit::document::ExtractPdfText({reinterpret_cast<const char*>(data), size});
  if (text && !IsValidUtf8(skerrit::document::CleanText(*text))) std::abort();
  return 0;
}
