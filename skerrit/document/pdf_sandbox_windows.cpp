#include "skerrit/document/pdf_sandbox.h"

#include "base/task/crash_guard.h"
#include "skerrit/document/pdf_text.h"

namespace loom::skerrit::document {

// Windows cannot fork, so the text is extracted in this process, where a failure of the library
// costs only this document.
Result<std::string> ExtractPdfTextInSandbox(std::string_view bytes) {
  return GuardCrash([&] { return ExtractPdfText(bytes); });
}

}  // namespace loom::skerrit::document
