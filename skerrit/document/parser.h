#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::skerrit::document {

struct ParsedDocument {
  std::string title;        // The file's name without its extension.
  std::string source_type;  // The extension without its dot.
  std::string text;         // Not yet cleaned.
};

// Extracts the text of a TXT, MD, CSV, DOCX, XLSX or PDF file, told apart by its extension. Plain
// text may be UTF-8 or GBK. The caller bounds the size of the file. Thread-safe.
Result<ParsedDocument> ParseDocument(const std::string& path);

}  // namespace loom::skerrit::document
