#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "skerrit/document/limits.h"

namespace loom::skerrit::document {

// ExtractPdfText in a process of its own, within kMaxPdfParserBytes and `time_limit`, so that a bad
// file fails alone. Thread-safe.
Result<std::string> ExtractPdfTextInSandbox(std::string_view bytes,
                                            Duration time_limit = kMaxPdfParserTime);

// Where the sandbox starts this program anew to do the work (Windows), and this process is such a
// child, it extracts the text of the PDF on standard input to standard output and gives the exit
// code for main to return. Elsewhere it gives nothing. Call it first in main.
std::optional<int> ServePdfExtraction();

}  // namespace loom::skerrit::document
