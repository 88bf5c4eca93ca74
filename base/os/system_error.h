// Failures of the operating system as Errors, worded "open /etc/x: permission denied".
#pragma once

#include <string_view>
#include <system_error>

#include "base/core/result.h"

namespace loom::os {

// Besides ErrorKind::kNotFound and kAlreadyExists, the one failure that callers test for.
inline constexpr Sentinel kErrFileTooLarge{"file too large"};
// A failure that may pass if tried again: no descriptor, memory or buffer left, an I/O error, an
// interruption. Its text is the system's own.
inline constexpr Sentinel kErrMayPass{"may pass if tried again"};

// `path` may be empty.
Error SystemError(std::string_view operation, std::string_view path, std::error_code code);
Error SystemError(std::string_view operation, std::string_view path, std::errc code);

// The same for the current value of errno.
Error LastSystemError(std::string_view operation, std::string_view path);

// Refuses a path that holds a NUL, at which the system would silently cut it.
Result<void> CheckNoNul(std::string_view operation, std::string_view path);

}  // namespace loom::os
