#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::corvane::knowledge {

// How a document is parsed.
struct FileType {
  static constexpr auto kPdf = "pdf";
  static constexpr auto kDocx = "docx";
  static constexpr auto kXlsx = "xlsx";
  static constexpr auto kMarkdown = "md";
  static constexpr auto kText = "txt";
};

// In lower case and with its dot. Both kinds of slash end the search, since names come from any
// system.
std::string LowerExtension(std::string_view file_name);

// A FileType; an unknown extension counts as text.
std::string DetectFileType(std::string_view file_name);

// Whether the files of this type are something else than plain text.
bool IsBinaryType(std::string_view file_type);

// Whether users may upload this file, of which `head` is the beginning. Errors are meant for them.
Result<void> ValidateUploadFormat(std::string_view file_name, std::string_view head);

}  // namespace loom::corvane::knowledge
