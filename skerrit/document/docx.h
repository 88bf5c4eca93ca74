#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::skerrit::document {

// The text of the document's body, a line for each paragraph.
Result<std::string> ParseDocx(const std::string& path);

}  // namespace loom::skerrit::document
