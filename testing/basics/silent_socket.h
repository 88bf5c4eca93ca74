// A Unix socket that listens at a path and takes no connection, for tests of what connects to one
// and is left waiting there, or is refused once its queue is full.
#pragma once

#include <string>

#include "base/os/descriptor_posix.h"

namespace loom::test {

class SilentSocket {
 public:
  // Listens at `path`, which any user may connect to, with a queue of `queue` connections.
  SilentSocket(std::string path, int queue);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  os::Descriptor socket_;
};

}  // namespace loom::test
