#include "corvane/tools/workspace/checked_folder.h"

#include "base/core/text.h"

namespace loom::corvane::tools {

Result<os::Folder> MakeFolderChecked(const os::Folder& folder, std::string_view relative,
                                     const std::function<Result<void>(const os::Folder&)>& check) {
  os::Folder reached = TRY(folder.Below({}));
  for (const std::string& element : Split(relative, "/")) {
    if (element.empty() || element == ".") continue;
    if (const auto made = reached.MakeDirectory(element);
        !made && !made.error().Is(ErrorKind::kAlreadyExists)) {
      return made.error();
    }
    reached = TRY(reached.Below(element));
    TRY(check(reached));
  }
  return reached;
}

}  // namespace loom::corvane::tools
