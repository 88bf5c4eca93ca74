#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/browser/manager.h"
#include "corvane/tools/workspace/sandbox.h"
#include "corvane/tools/workspace/work_dirs.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// Where the projects work on the disk, and the engine's own tools for working there.
struct Workspace final : Phase {
  Workspace(Core& core, ModelAccess& models);

  // For rounds and task documents, which do not fall back to `agent.workspace_root`.
  const tools::WorkDirs work_dirs;
  const tools::Sandbox sandbox;
  const std::unique_ptr<browser::Manager> browser;  // Null when there is none to use.
};

}  // namespace loom::corvane::wiring
