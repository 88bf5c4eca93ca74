#pragma once

#include <string>

namespace loom::http {

// A status with its standard phrase, as messages show it: "404 Not Found".
std::string StatusLine(int status);

}  // namespace loom::http
