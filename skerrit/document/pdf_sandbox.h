#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::skerrit::document {

// ExtractPdfText in a process of its own, within kMaxPdfParserBytes and kMaxPdfParserTime, so that
// a bad file fails alone. Thread-safe.
Result<std::string> ExtractPdfTextInSandbox(std::string_view bytes);

}  // namespace loom::skerrit::document
