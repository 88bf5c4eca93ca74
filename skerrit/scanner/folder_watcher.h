#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::skerrit::scanner {

// The system's notifier of changes in single folders, without their sub-folders. Not thread-safe.
class FolderWatcher {
 public:
  struct Changes {
    // Entries that were created, moved in or written to.
    std::vector<std::string> paths;
    // The system dropped notices, so anything may have changed.
    bool overflowed = false;
  };

  static Result<std::unique_ptr<FolderWatcher>> Create();
  virtual ~FolderWatcher() = default;

  virtual Result<void> Add(const std::string& folder) = 0;

  // Waits for changes. Fails when `ctx` ends, or for good when the notifier breaks.
  virtual Result<Changes> Next(const Context& ctx) = 0;
};

}  // namespace loom::skerrit::scanner
