// A private temporary file without a name, for bytes too long to be held in memory while they wait
// to be read back; not even a crash leaves it behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::os {

class SpillFile {
 public:
  // The pieces that ReadPiece gives are at most this long.
  static constexpr size_t kPieceBytes = 64 << 10;

  static Result<std::unique_ptr<SpillFile>> Create();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Appends at the end, whatever was read meanwhile.
  Result<void> Append(std::string_view bytes);
  // The bytes from `offset` on, a piece of them; fails at the end. Thread-safe.
  Result<std::string> ReadPiece(int64_t offset);

 private:
  explicit SpillFile(std::FILE* file) : file_(file) {}

  std::mutex mutex_;  // Readers share the file's position.
  std::FILE* const file_;
};

}  // namespace loom::os
