#pragma once

#include <cstdint>

namespace loom::corvane::agent {

inline constexpr int64_t kDefaultListLimit = 50;
inline constexpr int64_t kMaxListLimit = 500;

// How many rows a listing gives: a limit out of range means the default.
constexpr int64_t ListLimit(int64_t asked) {
  return asked >= 1 && asked <= kMaxListLimit ? asked : kDefaultListLimit;
}

}  // namespace loom::corvane::agent
