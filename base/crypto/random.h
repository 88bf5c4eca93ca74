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

// The same, for an identifier that is made many times a second and is no secret, such as a
// request's: its bytes come from a per-thread store that is filled from the secure source a few
// kilobytes at a time, so that each one costs no lock. A child that fork gave, and that does not
// exec, must not call it, since it would repeat its parent's next identifiers.
std::string NewFrequentUuid();

// `prefix` and the first `length` characters of a new UUID: ShortId("task-") is like
// "task-1f0c9a7e-5b2".
std::string ShortId(std::string_view prefix, size_t length = 12);

}  // namespace loom::crypto
