#pragma once

#include <cstdint>
#include <string_view>

namespace loom::corvane::agent {

// The number of a project whose id is stored as text; 0 stands for none. A text that is neither
// blank nor a number is logged, since work without a project passes no budget or trust gate.
uint64_t ParseProjectID(std::string_view text);

}  // namespace loom::corvane::agent
