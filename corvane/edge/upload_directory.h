#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/http/form.h"
#include "base/os/directory.h"

namespace loom::corvane::edge {

// A file in the upload directory, which is removed again on destruction unless it was kept.
struct StoredFile {
  std::string path;
  std::string sha256;
  ScopeExit removal;

  void Keep() { removal.Dismiss(); }
};

// Where uploaded files lie. The knowledge pipeline keeps its own files there too. Thread-safe.
class UploadDirectory {
 public:
  // An empty `path` means "./data/uploads".
  UploadDirectory(std::string_view path, const Clock& clock);

  // Copies the file under a name of the engine's choosing; only the extension is the node's.
  Result<StoredFile> Store(const http::UploadedFile& upload) const;

  // Newest first; empty when the directory cannot be read.
  std::vector<os::FileInfo> List() const;

 private:
  const std::string path_;
  const Clock& clock_;
};

}  // namespace loom::corvane::edge
