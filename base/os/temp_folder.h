// A folder of this process's own among the system's temporary files.
#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::os {

// A new folder in the system's temporary directory (TempDirectory), at a name that nobody can
// foresee, which only this process's user may list or enter (0700): where what the process keeps
// for a while lies out of reach of the host's other accounts, whoever else writes there. It is
// removed, with what it then holds, when this is destroyed. Move-only.
class TempFolder {
 public:
  // `prefix` begins its name.
  static Result<TempFolder> Make(std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

}  // namespace loom::os
