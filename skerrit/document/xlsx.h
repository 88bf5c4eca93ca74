#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::skerrit::document {

// The first sheet: a line for each stored row, with tabs between its stored cells.
Result<std::string> ParseXlsx(const std::string& path);

}  // namespace loom::skerrit::document
