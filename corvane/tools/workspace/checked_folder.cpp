#include "corvane/tools/workspace/checked_folder.h"

#include "base/core/text.h"
#include "base/os/file.h"

namespace loom::corvane::tools {

Result<os::Folder> MakeFolderChecked(const os::Folder& folder, std::string_view relative,
                                     const OpenedCheck& check) {
  os::Folder reached = TRY(folder.Below({}));
  for (const std::string& element : Split(relative, "/")) {
    if (element.empty() || element == ".") continue;
    if (const auto made = reached.MakeDirectory(element);
        !made && !made.error().Is(ErrorKind::kAlreadyExists)) {
      return made.error();
    }
    reached = TRY(reached.Below(element));
    TRY(check(reached.descriptor_path()));
  }
  return reached;
}

Result<void> WriteChecked(const os::Folder& folder, std::string_view name, std::string_view data,
                          const OpenedCheck& check) {
  // Opened without cutting, so that nothing is lost before the check; then replaced through the
  // descriptor's own name, which opens this very file.
  const os::File file = TRY(folder.Open(name, os::File::Access::kAppend));
  TRY(check(file.descriptor_path()));
  return os::WriteFile(file.descriptor_path(), data);
}

}  // namespace loom::corvane::tools
