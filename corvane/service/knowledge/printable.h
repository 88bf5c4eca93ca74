#pragma once

#include <string>

#include "base/core/result.h"

namespace loom::corvane::knowledge {

// Keeps printable ASCII, tabs, line ends and the common Han characters. NUL becomes a line feed.
std::string ExtractPrintable(std::string_view bytes);

inline constexpr size_t kMaxInflatedBytes = size_t{256} << 20;

// The printable part of each stream of a PDF file, one after the other. Operators stay, and fonts
// are not interpreted. Fails when the streams together inflate to more than `max_inflated` bytes.
Result<std::string> ExtractPDFStreamText(std::string_view file,
                                         size_t max_inflated = kMaxInflatedBytes);

}  // namespace loom::corvane::knowledge
