#pragma once

#include <exception>

#include "base/core/result.h"

namespace loom {

// Marks the failure of work that threw. Our code never throws on purpose, so this is a bug that
// must cost one piece of work rather than the process.
inline constexpr Sentinel kErrCrashed{"panic"};

// Runs `work`, which returns a Result, and turns an exception into a kErrCrashed failure whose text
// is the exception's.
template <typename Work>
auto GuardCrash(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& exception) {
    return Error(kErrCrashed).Reword(exception.what());
  } catch (...) {
    return Error(kErrCrashed).Reword("unknown exception");
  }
}

}  // namespace loom
