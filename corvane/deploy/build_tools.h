#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/confine/confinement.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/run.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::deploy {

// What the outside build programs are called on this system.
extern const std::string_view kNpmProgram;
extern const std::string_view kGoProgram;

// Runs one of them for the project in `directory`, a real path, confined to it and to `output`.
// Both of its streams are in `out`. The directory is held where its real path says, and the child
// is given the folder held, whatever a program of the project puts at that path meanwhile.
inline os::RunResult RunBuildTool(const Context& ctx, const config::ProjectConfinement& confinement,
                                  uint64_t project_id, std::string_view program,
                                  std::vector<std::string> arguments, std::string directory,
                                  std::vector<confine::Mount> output = {}) {
  constexpr size_t kMaxOutputBytes = size_t{4} << 20;
  os::Command command{.program = std::string(program),
                      .args = std::move(arguments),
                      .dir = directory,
                      .combine_output = true};
  const std::string home = os::AbsolutePath(directory).value_or(directory);
  if (confinement.enabled()) {
    auto held = os::Folder::HoldAt(home);
    if (!held) return {.outcome = held.error().Wrap("confine {}", program)};
    const Result<void> confined = confinement.ApplyHeld(
        command, std::to_string(project_id), home,
        std::make_shared<const os::Folder>(std::move(*held)), std::move(output));
    if (!confined) return {.outcome = confined.error()};
  }
  return os::Run(ctx, command, kMaxOutputBytes);
}

}  // namespace loom::corvane::deploy
