/*
 * Resolves a path given by a tool and refuses it unless its real location lies within the
 * workspace root.
 */
#include "corvane/tools/screen/containment.h"

#include "base/core/text.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/tools/screen/path_forms.h"
#include "corvane/tools/workspace/real_path.h"

namespace loom::corvane::tools {

Result<std::string> ResolveWithinWorkspace(std::string_view root, std::string_view target) {
  const std::string dir = Trim(root);
  const std::string name = Trim(target);
  if (dir.empty()) return Error(kErrLocalToolsNoWorkDir);
  if (name.empty()) return Errorf("路径为空，无法判定是否位于工作区内（工作区={}）", dir);

  const std::string path = IsAbsoluteLikePath(name) ? os::CleanPath(name) : os::JoinPath(dir, name);
  // The form is checked before RealPath touches the file system.
  TRY_OR(os::RejectSpecialForms(path),
         error.Reword(fmt::format("路径 {} 形态被拒绝（工作区={}）：{}", name, dir, error)));
  std::string real =
      TRY_OR(RealPath(path),
             error.Reword(fmt::format("路径 {} 无法解析真实形态，按越界处理（工作区={}）：{}", name,
                                      dir, error)));
  // Both sides are compared in resolved form: a link inside the root that leads outside is
  // refused, and a root reached through a link still matches its own files.
  if (const std::string real_root = RealOrSame(dir); !os::WithinRoot(real_root, real)) {
    return Errorf("路径 {} 越出工作区（工作区={}，实际解析为 {}）", name, real_root, real);
  }
  return real;
}

}  // namespace loom::corvane::tools
