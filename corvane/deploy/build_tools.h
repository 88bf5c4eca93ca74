#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/os/run.h"

namespace loom::corvane::deploy {

// What the outside build programs are called on this system.
extern const std::string_view kNpmProgram;
extern const std::string_view kGoProgram;

// Runs one of them in `directory`. Both of its streams are in `out`.
inline os::RunResult RunBuildTool(const Context& ctx, std::string_view program,
                                  std::vector<std::string> arguments, std::string directory) {
  constexpr size_t kMaxOutputBytes = size_t{4} << 20;
  return os::Run(ctx,
                 {.program = std::string(program),
                  .args = std::move(arguments),
                  .dir = std::move(directory),
                  .combine_output = true},
                 kMaxOutputBytes);
}

}  // namespace loom::corvane::deploy
