#pragma once

#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "base/os/file.h"

namespace loom::corvane::media {

// What a stored file is called: "<folder>/<prefix>_<Unix milliseconds>.<extension>".
struct FileName {
  std::string folder;
  std::string_view prefix;
  std::string_view extension;
};

// Writes generated media to the disk, each under a name of its own, and gives the path.
// Thread-safe.
class MediaStore {
 public:
  explicit MediaStore(const Clock& clock) : clock_(clock) {}

  // Refuses what is not a PNG, JPEG or WebP image.
  Result<std::string> SaveBase64Image(std::string_view base64, std::string_view project_id) const;

  // Streams to the disk. What was paid for is fetched even when its caller has left.
  Result<std::string> Download(const std::string& url, const FileName& name) const;

  // Gives up the downloads in progress.
  void Stop() { downloads_.Cancel(); }

 private:
  struct NewFile {
    std::string path;
    os::File file;
    ScopeExit removal;  // Dismissed once the file is whole.
  };

  Result<NewFile> Create(const FileName& name) const;

  const Clock& clock_;
  const http::Client client_{{.timeout = 600s}};
  const Canceller downloads_;
};

}  // namespace loom::corvane::media
