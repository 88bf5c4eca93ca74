#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Values from the system's secure random source. Thread-safe.
namespace loom::crypto {

std::string RandomBytes(size_t count);

// `count` random bytes as twice as many lower-case hex digits.
std::string RandomHex(size_t count);

// A version 4 UUID in its 36-character text form.
std::string NewUuid();

// `prefix` and the first `length` characters of a new UUID: ShortId("task-") is like
// "task-1f0c9a7e-5b2".
std::string ShortId(std::string_view prefix, size_t length = 12);

}  // namespace loom::crypto
