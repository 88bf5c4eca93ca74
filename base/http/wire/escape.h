#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::http {

// Writes every byte but letters, digits and "-._~" as %XX (RFC 3986). Safe in any part of a URL;
// use it for one path segment.
std::string PathEscape(std::string_view text);

// As PathEscape, but a blank becomes "+": for names and values of a query or form.
std::string QueryEscape(std::string_view text);

// Undo the above. A "%" without two hex digits is an error; only QueryUnescape reads "+" as a
// blank.
Result<std::string> PathUnescape(std::string_view text);
Result<std::string> QueryUnescape(std::string_view text);

}  // namespace loom::http
