// The one header that users of JSON include.
#pragma once

// IWYU pragma: begin_exports
#include "base/json/convert.h"
#include "base/json/decode.h"
#include "base/json/fields.h"
#include "base/json/raw.h"
#include "base/json/value.h"
// IWYU pragma: end_exports

namespace loom::json {

// The text of anything that converts to Json.
inline std::string Encode(const Json& value) { return value.Encode(); }
inline std::string EncodeIndented(const Json& value) { return value.EncodeIndented(); }

}  // namespace loom::json
