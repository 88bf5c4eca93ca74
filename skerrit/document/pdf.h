#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::skerrit::document {

// The text of all pages. Of a file that is damaged or has no text layer, whatever is printable in
// its raw bytes.
Result<std::string> ParsePdf(const std::string& path);

}  // namespace loom::skerrit::document
