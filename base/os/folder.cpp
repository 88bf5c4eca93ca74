/*
 * Builds the calls that read and write file contents on Folder::Open, which finds the entry below
 * the folder held. Each opens the file first and returns at once if that fails; the helpers that
 * take a File then do the transfer.
 */
#include "base/os/folder.h"

#include <utility>

#include "base/os/contents.h"
#include "base/os/path.h"

namespace loom::os {

Folder::Folder(File held, std::string path, std::optional<Owner> owner, Links links)
    : held_(std::move(held)), path_(std::move(path)), owner_(owner), links_(links) {}

Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Result<std::string> Folder::Read(std::string_view relative, size_t max_bytes) const {
  File file = TRY(Open(relative));
  return ReadWhole(file, JoinPath(path_, relative), max_bytes);
}

Result<std::string> Folder::ReadPart(std::string_view relative, size_t max_bytes,
                                     int64_t offset) const {
  File file = TRY(Open(relative));
  return ReadPrefix(file, max_bytes, offset);
}

Result<void> Folder::ReadChunks(
    std::string_view relative, const std::function<Result<void>(std::string_view)>& consume) const {
  File file = TRY(Open(relative));
  return ReadAll(file, consume);
}

Result<void> Folder::Write(std::string_view relative, std::string_view data, int mode) const {
  // Opening already empties an existing file, so a write that fails later has lost the old
  // contents.
  return WriteAndClose(TRY(Open(relative, File::Access::kTruncate, mode)), data);
}

Result<void> Folder::Append(std::string_view relative, std::string_view data, int mode) const {
  return WriteAndClose(TRY(Open(relative, File::Access::kAppend, mode)), data);
}

Result<void> Folder::WriteExclusive(std::string_view relative, std::string_view data,
                                    int mode) const {
  // If the open fails, as it does where the name is taken, TRY returns here and the removal below
  // is not reached, so an existing file stays.
  auto written = WriteDurably(TRY(Open(relative, File::Access::kCreateNew, mode)), data);
  // The removal's own result is dropped so that the caller gets the error of the write.
  if (!written) std::ignore = Remove(relative);
  return written;
}

Result<void> Folder::CopyFrom(File& from, std::string_view relative, int mode) const {
  return CopyInto(from, TRY(Open(relative, File::Access::kTruncate, mode)));
}

}  // namespace loom::os
