#pragma once

#include <cstddef>
#include <span>

namespace loom {

// Bytes of a length known beforehand, read from the first a piece at a time: a body too long to be
// held a second time whole is written out this way as it is sent. Not thread-safe.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // How many bytes the reads give from the first to the end.
  virtual size_t Size() const = 0;
  // The next read begins again at the first byte.
  virtual void Rewind() = 0;
  // Fills `room` with the next bytes, as many as fit; fewer only at the end, and 0 after it.
  virtual size_t Read(std::span<char> room) = 0;
};

}  // namespace loom
