#include <cstdlib>

#include "skerrit/document/pdf_sandbox.h"

namespace loom::skerrit::document {
namespace {

// The sandbox starts the running program anew to do its work: this test program, like skerrit.exe,
// then extracts before anything else.
[[maybe_unused]] const bool kServesExtraction = [] {
  if (const auto code = ServePdfExtraction()) std::exit(*code);
  return false;
}();

}  // namespace
}  // namespace loom::skerrit::document
