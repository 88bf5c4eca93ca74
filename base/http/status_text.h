#pragma once

#include <string>

namespace loom::http {

// The standard reason phrase, such as "Not Found"; empty for a status that has none.
std::string StatusText(int status);

}  // namespace loom::http
