#pragma once

#include <string>

#include "base/core/result.h"
#include "corvane/service/knowledge/printable.h"

namespace loom::corvane::knowledge {

struct ParsedText {
  std::string text;  // Valid UTF-8 without NUL.
  // Why a person should look at the document; empty when the text can be trusted.
  std::string degraded_reason;
};

// Extracts the text of a file of the given FileType into `sink`, piece by piece, and gives why a
// person should look at the document (empty when the text can be trusted). Text files are taken a
// line end at a time, so that no piece is much longer than a mebibyte of the file.
Result<std::string> ParseDocument(std::string_view file_type, std::string_view content,
                                  const TextSink& sink);

// The same, whole.
Result<ParsedText> ParseDocument(std::string_view file_type, std::string_view content);

}  // namespace loom::corvane::knowledge
