// The modules that an architecture document describes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::corvane::autoops {

// The titles of its headings of level 1 to 3, in order and each once, without their numbers and
// without the sections that every architecture has.
std::vector<std::string> ExtractModulesFromHeadings(std::string_view tad);

// The module's name as part of a file name: Han characters, Latin letters, digits and hyphens.
std::string SanitizeModuleName(std::string_view name);

}  // namespace loom::corvane::autoops
