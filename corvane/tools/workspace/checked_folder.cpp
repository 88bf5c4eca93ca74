#include "corvane/tools/workspace/checked_folder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::corvane::tools {
namespace {

// A file that comes and goes while it is saved is tried this often.
constexpr int kMaxTries = 4;
// Where the file system does not say what a block of it takes.
constexpr uint64_t kSmallestBlock = 4096;
// What is made in a project's directory is its user's alone, as what its programs make is.
constexpr int kMadeFolderMode = 0700;
constexpr int kMadeFileMode = 0600;

}  // namespace

Result<void> RefuseNoFile(std::string_view opened, std::string_view path) {
  // Opening never waits for a pipe's other end, and what was opened, not what its name showed
  // before, is judged.
  if (!TRY(os::Stat(opened)).is_file()) return Errorf("{} is not a regular file", Quote(path));
  return {};
}

Result<os::Folder> MakeFolderChecked(const os::Folder& folder, std::string_view relative,
                                     const OpenedCheck& check) {
  os::Folder reached = TRY(folder.Below({}));
  for (const std::string& element : Split(relative, "/")) {
    if (element.empty() || element == ".") continue;
    if (const auto made = reached.MakeDirectory(element, kMadeFolderMode);
        !made && !made.error().Is(ErrorKind::kAlreadyExists)) {
      return made.error();
    }
    reached = TRY(reached.Below(element));
    TRY(check(reached.descriptor_path()));
  }
  return reached;
}

Growth GrowthOfWrite(const os::Folder& folder, std::string_view relative, uint64_t bytes) {
  // A block of the folder's file system, as the folder itself takes one: a file takes its bytes
  // in whole blocks, and each folder made on the way takes one at the least.
  const int64_t taken = folder.Stat(".").value_or(os::FileInfo{}).allocated;
  const uint64_t block = taken > 0 ? static_cast<uint64_t>(taken) : kSmallestBlock;
  Growth growth{.bytes = (bytes + block - 1) / block * block};
  if (const auto existing = folder.Stat(relative);
      existing && existing->is_file() && existing->links == 1) {
    const auto replaced = static_cast<uint64_t>(std::max<int64_t>(existing->allocated, 0));
    growth.bytes = growth.bytes > replaced ? growth.bytes - replaced : 0;
  }
  std::vector<std::string> parts = Split(relative, "/");
  std::erase_if(parts, [](const std::string& part) { return part.empty() || part == "."; });
  std::string reached;
  for (size_t i = 0; i < parts.size(); ++i) {
    reached = reached.empty() ? parts[i] : reached + "/" + parts[i];
    if (!folder.StatLink(reached)) {
      growth.entries = parts.size() - i;
      growth.bytes += (growth.entries - 1) * block;
      break;
    }
  }
  return growth;
}

Result<void> WriteChecked(const os::Folder& folder, std::string_view name, std::string_view data,
                          const OpenedCheck& check) {
  for (int tries = 1;; ++tries) {
    // Opened without creating or cutting, so that nothing is made or lost before the check; then
    // replaced through this very file opened anew.
    const auto existing = folder.Open(name);
    if (existing) {
      TRY(check(existing->descriptor_path()));
      TRY(RefuseNoFile(existing->descriptor_path(), os::JoinPath(folder.path(), name)));
      os::File replaced = TRY(existing->Reopen(os::File::Access::kTruncate));
      TRY(replaced.Write(data));
      return replaced.Close();
    }
    if (!existing.error().Is(ErrorKind::kNotFound)) return existing.error();
    // A missing file is made in `folder`, which was checked, and never where a link left there
    // leads.
    auto created = folder.Open(name, os::File::Access::kCreateNew, kMadeFileMode);
    if (created) {
      TRY(created->Write(data));
      return created->Close();
    }
    if (!created.error().Is(ErrorKind::kAlreadyExists) || tries == kMaxTries)
      return created.error();
  }
}

}  // namespace loom::corvane::tools
