#pragma once

#include "base/core/error.h"

namespace loom::json {

// How parsing fails on a text that ends before its document does.
inline constexpr Sentinel kErrUnexpectedEnd{"unexpected end of JSON input"};

}  // namespace loom::json
