#include "skerrit/config/config.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/os/path.h"

namespace loom::skerrit::config {

std::vector<std::string> ScanConfig::WatchedFolders() const {
  std::vector<std::string> folders = watch_dirs;
  std::erase_if(folders, IsBlank);
  return folders;
}

bool ScanConfig::IsAllowedType(std::string_view path) const {
  const std::string extension = os::Extension(path);
  return !extension.empty() && std::ranges::any_of(file_types, [&](const std::string& type) {
    return EqualFold(type, extension);
  });
}

bool ScanConfig::ExceedsMaxSize(int64_t bytes) const {
  constexpr int64_t kMebibyte = 1 << 20;
  return (bytes + kMebibyte - 1) / kMebibyte > max_file_size_mb;
}

}  // namespace loom::skerrit::config
