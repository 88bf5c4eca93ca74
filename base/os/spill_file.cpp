/*
 * Keeps bytes in an unnamed temporary file, appended at its end and read back by offset; both ways
 * share one stream and its position, so each holds the mutex from its seek to its last transfer.
 */
#include "base/os/spill_file.h"

#include <cerrno>
#include <system_error>

namespace loom::os {
namespace {

Error FileError(std::string_view action) {
  return Errorf("{} temporary file: {}", action, std::generic_category().message(errno));
}

}  // namespace

Result<std::unique_ptr<SpillFile>> SpillFile::Create() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return FileError("create");
  return std::unique_ptr<SpillFile>(new SpillFile(file));
}

SpillFile::~SpillFile() { std::fclose(file_); }

Result<void> SpillFile::Append(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  if (std::fseek(file_, 0, SEEK_END) != 0) return FileError("write");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  // Flushed here so that a failed write is reported by this call rather than left in the buffer.
  if (!written || std::fflush(file_) != 0) return FileError("write");
  return {};
}

Result<std::string> SpillFile::ReadPiece(int64_t offset) {
  const std::lock_guard lock(mutex_);
  if (std::fseek(file_, offset, SEEK_SET) != 0) return FileError("read");
  std::string piece(kPieceBytes, '\0');
  // Cut to what was read: of 100,000 bytes, offset 0 gives 65,536 and offset 65,536 the remaining
  // 34,464.
  piece.resize(std::fread(piece.data(), 1, piece.size(), file_));
  if (piece.empty()) return FileError("read");
  return piece;
}

}  // namespace loom::os
