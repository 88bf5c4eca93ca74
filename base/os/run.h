// Running a program to its end and collecting what it prints.
#pragma once

#include <cstddef>
#include <string>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/os/process.h"

namespace loom::os {

inline constexpr size_t kDefaultCaptureLimit = size_t{64} << 20;

// The beginning of an output stream, as raw bytes.
struct Capture {
  std::string text;
  size_t total_bytes = 0;  // all that was written, kept or not

  bool truncated() const { return total_bytes > text.size(); }
};

// The output is there whatever the outcome, since a failure is usually explained by it.
struct [[nodiscard]] RunResult {
  // As ExitStatus::outcome, or the reason why the program did not start.
  Result<void> outcome;
  int exit_code = -1;
  // As ExitStatus::note.
  std::string note;
  Capture out;
  Capture err;  // empty with Command::combine_output
};

// Keeps the first `capture_limit` bytes of each stream; the program runs on past them. A confined
// program whose output is cut inside its sandbox (Enclosure::OutputKept, as
// Confinement::kept_output of base/confine asks) sends no more than that cut, and
// Capture::total_bytes is still all that it wrote. When `ctx` ends, the program and all its
// descendants are killed.
RunResult Run(const Context& ctx, const Command& command,
              size_t capture_limit = kDefaultCaptureLimit);

}  // namespace loom::os
