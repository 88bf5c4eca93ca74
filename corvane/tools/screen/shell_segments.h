#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::corvane::tools {

// The words of one simple command; never empty.
using Segment = std::vector<std::string>;

// Splits a command line at ";", "|", "&" and line ends, and removes its quotes. A redirection
// begins a word of its own, which keeps the "&" of ">&" and "<&" and drops the "|" of ">|", and
// the bodies of here-documents are left out. Nothing is expanded, and a backslash escapes only a
// line end.
std::vector<Segment> ShellSegments(std::string_view command);

}  // namespace loom::corvane::tools
