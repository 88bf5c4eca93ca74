#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::corvane::knowledge {

struct ParsedText {
  std::string text;  // Valid UTF-8 without NUL.
  // Why a person should look at the document; empty when the text can be trusted.
  std::string degraded_reason;
};

// Extracts the text of a file of the given FileType.
Result<ParsedText> ParseDocument(std::string_view file_type, std::string_view content);

}  // namespace loom::corvane::knowledge
