#pragma once

#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/http/client/client.h"
#include "base/os/file.h"
#include "corvane/config/store_room.h"

namespace loom::corvane::media {

// What a stored file is called: "<folder>/<prefix>_<Unix milliseconds>.<extension>".
struct FileName {
  std::string folder;
  std::string_view prefix;
  std::string_view extension;
};

// Writes generated media to the disk, each under a name of its own, and gives the path. What it
// writes counts against the bound of its project as `room` weighs it. Thread-safe.
class MediaStore {
 public:
  MediaStore(const Clock& clock, const config::StoreRoom& room) : clock_(clock), room_(room) {}

  // Refuses a project past its bound already, before a provider is paid for what it could not
  // keep (config::StoreRoom).
  Result<void> CheckRoom(const Context& ctx, std::string_view project_id) const;

  // Refuses what is not a PNG, JPEG or WebP image, and an image that would take the project past
  // its bound, before anything is written (config::StoreRoom).
  Result<std::string> SaveBase64Image(const Context& ctx, std::string_view base64,
                                      std::string_view project_id) const;

  // Streams to the disk, for `project_id`. What was paid for is fetched even when its caller has
  // left. Refused before it starts where the project is past its bound already, and once whole
  // where the file takes it past, the file removed (config::StoreRoom).
  Result<std::string> Download(const std::string& url, std::string_view project_id,
                               const FileName& name) const;

  // Gives up the downloads in progress.
  void Stop() { downloads_.Cancel(); }

 private:
  // Written under a draft's name (`path`) and named once whole (Keep), so that an engine ended
  // midway leaves no part of it under a name of `name`'s.
  struct NewFile {
    std::string path;
    os::File file;
    ScopeExit removal;  // Dismissed once the file is named.
  };

  Result<NewFile> Create(const FileName& name) const;
  // Gives the written file a name of its own in `name`'s folder, and that name's path.
  Result<std::string> Keep(NewFile& made, const FileName& name) const;

  const Clock& clock_;
  const config::StoreRoom& room_;
  const http::Client client_{{.timeout = 600s}};
  const Canceller downloads_;
};

}  // namespace loom::corvane::media
