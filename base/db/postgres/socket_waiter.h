#pragma once

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::db {

// Waits for a socket or for the end of a context. Used by one thread at a time.
class SocketWaiter {
 public:
  enum class Until { kReadable, kWritable, kEither };

  SocketWaiter();
  SocketWaiter(const SocketWaiter&) = delete;
  SocketWaiter& operator=(const SocketWaiter&) = delete;
  ~SocketWaiter();

  // A socket that has failed or was closed counts as ready.
  Result<void> Wait(const Context& ctx, int socket, Until until) const;

  static bool IsReadable(int socket);

 private:
  int alarm_;  // Raised when the context of a wait ends.
};

}  // namespace loom::db
