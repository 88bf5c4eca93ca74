#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::skerrit::document {

// The text layer of a PDF file. A hostile file can make this crash or take any time and memory, so
// call it through pdf_sandbox.h.
Result<std::string> ExtractPdfText(std::string_view bytes);

}  // namespace loom::skerrit::document
