#pragma once

#include <string>
#include <string_view>

namespace loom::corvane::knowledge {

// Prepares extracted text for chunking: line feeds as line ends, one empty line between paragraphs,
// no byte order mark, no blanks around lines and single spaces within them. A line that was
// indented like code keeps its inner spacing.
std::string CleanText(std::string_view raw);

}  // namespace loom::corvane::knowledge
