#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/http/form.h"

namespace loom::http {

// Gives the next piece of a body; empty at its end.
using BodySource = std::function<Result<std::string>()>;

inline constexpr size_t kFormMemoryBytes = size_t{32} << 20;

// Reads a multipart/form-data body (RFC 7578). Files are held in memory until together they exceed
// `memory_bytes`; the rest go to temporary files.
Result<Form> ParseMultipart(std::string_view content_type, const BodySource& source,
                            size_t memory_bytes = kFormMemoryBytes);

}  // namespace loom::http
