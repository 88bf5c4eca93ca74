#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/os/path.h"
#include "base/os/run.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::deploy {

// What the outside build programs are called on this system.
extern const std::string_view kNpmProgram;
extern const std::string_view kGoProgram;

// Runs one of them in `directory`, confined to it and to `output`. Both of its streams are in
// `out`.
inline os::RunResult RunBuildTool(const Context& ctx, const config::ProjectConfinement& confinement,
                                  std::string_view program, std::vector<std::string> arguments,
                                  std::string directory, std::vector<os::Mount> output = {}) {
  constexpr size_t kMaxOutputBytes = size_t{4} << 20;
  os::Command command{.program = std::string(program),
                      .args = std::move(arguments),
                      .dir = directory,
                      .combine_output = true};
  confinement.Apply(command, os::AbsolutePath(directory).value_or(directory), std::move(output));
  return os::Run(ctx, command, kMaxOutputBytes);
}

}  // namespace loom::corvane::deploy
