// The handlers behind RegisterLocalTools. Each takes the JSON text of its arguments.
#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "corvane/tools/local/local_tools.h"
#include "corvane/tools/workspace/sandbox.h"

namespace loom::corvane::tools {

struct LocalCall {
  const Context& ctx;
  std::string_view arguments;
  const Sandbox& sandbox;
  const LocalToolsConfig& config;

  // The directory of the run's project, which exists by now and lies inside the base.
  Result<std::string> WorkDir() const;
  Result<std::string> Resolve(std::string_view path) const;
  // The same, with the project's directory held for the operation that follows.
  Result<WorkspacePath> Hold(std::string_view path) const;
};

Result<std::string> ExecuteCommand(const LocalCall& call);
Result<std::string> RunKestrix(const LocalCall& call);
Result<std::string> ReadLocalFile(const LocalCall& call);
Result<std::string> WriteLocalFile(const LocalCall& call);
Result<std::string> ListLocalFiles(const LocalCall& call);

// Keep this many bytes beyond a limit, so that BoundedText sees the whole character at the cut.
inline constexpr size_t kCutMargin = 4;

// Valid UTF-8 of at most `limit` bytes, followed by `marker` when something was left out.
std::string BoundedText(std::string_view raw, size_t limit, std::string_view marker);

}  // namespace loom::corvane::tools
