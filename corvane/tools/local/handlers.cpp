#include "corvane/tools/local/handlers.h"

#include "base/core/utf8.h"
#include "corvane/tools/screen/containment.h"

namespace loom::corvane::tools {

Result<std::string> LocalCall::WorkDir() const {
  if (!sandbox.status().installed) return Error(kErrLocalToolsNoWorkDir);
  const std::string& base = sandbox.status().base;
  std::string dir = TRY(sandbox.WorkspaceDirFor(ctx));
  TRY_OR(ResolveWithinWorkspace(base, dir),
         error.Reword(fmt::format(
             "本轮项目工作区根 {} 越出工作区基座 {}，已按 fail-close 拒绝执行（ISSUE-W4-64）：{}",
             dir, base, error)));
  return dir;
}

Result<std::string> LocalCall::Resolve(std::string_view path) const {
  TRY(WorkDir());
  return sandbox.ResolveWorkspacePathIn(ctx, path);
}

Result<WorkspacePath> LocalCall::Hold(std::string_view path) const {
  TRY(WorkDir());
  return sandbox.HoldWorkspacePathIn(ctx, path);
}

std::string BoundedText(std::string_view raw, size_t limit, std::string_view marker) {
  // Repair can make a text longer.
  const std::string repaired = RepairUtf8(CutBytes(raw, limit));
  const bool cut = raw.size() > limit || repaired.size() > limit;
  return CutBytes(repaired, limit).append(cut ? marker : "");
}

}  // namespace loom::corvane::tools
