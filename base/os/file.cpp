/*
 * Builds operations on whole files from File's basic calls. Reads pass through a fixed buffer
 * until a failure, a limit or the end of the file. Plain writes open, write and close, and report
 * an error of the close. Exclusive and atomic writes first put the data, synced, in a draft beside
 * the target, then give it the final name by link or rename. RemoveDrafts knows leftovers by the
 * shape of their names alone, so DraftName, DraftBeside and IsDraftName have to agree.
 */
#include "base/os/file.h"

#include <algorithm>
#include <array>
#include <random>
#include <utility>

#include "base/os/contents.h"
#include "base/os/directory.h"
#include "base/os/path.h"

namespace loom::os {
namespace {

constexpr size_t kChunkBytes = 32 * 1024;
using Access = File::Access;

Result<void> Write(std::string_view path, std::string_view data, Access access, int mode) {
  return WriteAndClose(TRY(File::Open(path, access, mode)), data);
}

}  // namespace

Result<void> ReadAll(File& file, const std::function<Result<void>(std::string_view)>& consume) {
  std::array<char, kChunkBytes> buffer;
  while (true) {
    const size_t size = TRY(file.Read(buffer));
    if (size == 0) return {};
    TRY(consume({buffer.data(), size}));
  }
}

Result<std::string> ReadWhole(File& file, std::string_view path, size_t max_bytes) {
  std::string data;
  TRY(ReadAll(file, [&](std::string_view chunk) -> Result<void> {
    // The data never grows past the limit, so the subtraction cannot wrap, while adding the sizes
    // could overflow. Ten bytes pass a limit of 10 and fail one of 9.
    if (chunk.size() > max_bytes - data.size()) {
      return SystemError("read", path, std::errc::file_too_large);
    }
    data += chunk;
    return {};
  }));
  return data;
}

Result<void> WriteAndClose(File file, std::string_view data) {
  // The file is held by value, so a failed write still closes it on return.
  TRY(file.Write(data));
  return file.Close();
}

Result<void> WriteDurably(File file, std::string_view data) {
  TRY(file.Write(data));
  // Syncing before the draft gets its final name keeps a crash from leaving that name on contents
  // that never reached the disk.
  TRY(file.Sync());
  return file.Close();
}

Result<void> CopyInto(File& from, File to) {
  TRY(ReadAll(from, [&](std::string_view chunk) { return to.Write(chunk); }));
  return to.Close();
}

std::string DraftName() {
  std::random_device random;
  // Two 32-bit values, padded with zeros, give the 16 digits that IsDraftName expects.
  return fmt::format(".{:08x}{:08x}.tmp", random(), random());
}

Result<std::string> ReadFile(std::string_view path, size_t max_bytes) {
  File file = TRY(File::Open(path));
  return ReadWhole(file, path, max_bytes);
}

Result<std::string> ReadFile(File& file, size_t max_bytes) {
  return ReadWhole(file, file.path(), max_bytes);
}

Result<std::string> ReadFilePart(File& file, size_t max_bytes, int64_t offset) {
  return ReadPrefix(file, max_bytes, offset);
}

Result<std::string> ReadFilePart(std::string_view path, size_t max_bytes, int64_t offset) {
  File file = TRY(File::Open(path));
  return ReadPrefix(file, max_bytes, offset);
}

Result<std::string> ReadPrefix(File& file, size_t max_bytes, int64_t offset) {
  // Offset 0 does not seek, so a pipe can be read, and a file already open is read on from where
  // it stands.
  if (offset != 0) TRY(file.Seek(offset));
  std::string data;
  std::array<char, kChunkBytes> buffer;
  while (data.size() < max_bytes) {
    // A limit of 40,000 asks for 32,768 bytes and, if they all come, then for 7,232. A short read
    // just takes another round.
    const size_t wanted = std::min(buffer.size(), max_bytes - data.size());
    const size_t size = TRY(file.Read({buffer.data(), wanted}));
    if (size == 0) break;
    data.append(buffer.data(), size);
  }
  return data;
}

Result<void> ReadFileChunks(std::string_view path,
                            const std::function<Result<void>(std::string_view)>& consume) {
  File file = TRY(File::Open(path));
  return ReadAll(file, consume);
}

Result<void> ReadFileChunks(File& file,
                            const std::function<Result<void>(std::string_view)>& consume) {
  return ReadAll(file, consume);
}

Result<void> ReadFileChunks(File& file,
                            const std::function<Result<void>(std::string_view)>& consume,
                            int64_t min_hole, const std::function<Result<void>(int64_t)>& skip) {
  std::array<char, kChunkBytes> buffer;
  int64_t offset = 0;
  TRY(file.Seek(offset));
  while (true) {
    const int64_t data = TRY(file.SeekData(offset));
    // SeekData has already moved the file to the data. A long hole is reported and left behind,
    // but a shorter one is to be read as zeros, so the position goes back to its start. With a
    // minimum of 1 MiB, a hole of 256 KiB is read.
    if (data - offset >= min_hole) {
      TRY(skip(data - offset));
      offset = data;
    } else if (data != offset) {
      TRY(file.Seek(offset));
    }
    const size_t size = TRY(file.Read(buffer));
    // After a hole at the end of the file, SeekData stands at the end, so the loop finishes here
    // once the hole has been judged like the others.
    if (size == 0) return {};
    offset += static_cast<int64_t>(size);
    TRY(consume({buffer.data(), size}));
  }
}

Result<void> WriteFile(std::string_view path, std::string_view data, int mode) {
  return Write(path, data, Access::kTruncate, mode);
}

Result<void> AppendFile(std::string_view path, std::string_view data, int mode) {
  return Write(path, data, Access::kAppend, mode);
}

namespace {

Result<void> WriteNew(const std::string& path, std::string_view data, int mode) {
  // A failed open returns from here, so the Remove below only meets a file that this call created.
  auto written = WriteDurably(TRY(File::Open(path, Access::kCreateNew, mode)), data);
  if (!written) std::ignore = Remove(path);
  return written;
}

// The extension that a draft keeps of the name that it is for, so that a reader that goes by the
// kind of a file finds it: a dot and up to 16 letters and digits, else none.
std::string_view KeptExtension(std::string_view extension) {
  constexpr size_t kMostLetters = 16;
  // ".docx" is kept; "." and ".do-cx" are not.
  const bool kept =
      extension.size() > 1 && extension.size() <= 1 + kMostLetters && extension.front() == '.' &&
      std::ranges::all_of(extension.substr(1), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
  return kept ? extension : "";
}

// As DraftBeside makes them: a dot, 16 hexadecimal digits and ".tmp", and an extension kept.
bool IsDraftName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kDigits = 16;
  constexpr size_t kDraft = 1 + kDigits + kSuffix.size();
  // The size is tested first, so that the fixed positions exist: 1 + 16 + 4 = 21 characters.
  if (name.size() < kDraft || name.front() != '.' || name.substr(1 + kDigits, 4) != kSuffix) {
    return false;
  }
  // No extension passes as equal to itself, while "." or "~" comes back empty from KeptExtension
  // and fails the comparison, which leaves such a file alone.
  const std::string_view extension = name.substr(kDraft);
  return std::ranges::all_of(
             name.substr(1, kDigits),
             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         KeptExtension(extension) == extension;
}

}  // namespace

Result<void> WriteFileExclusive(std::string_view path, std::string_view data, int mode) {
  const std::string draft = DraftBeside(path);
  TRY(WriteNew(draft, data, mode));
  Result<void> named = NameDraft(draft, path);
  // NameDraft leaves the draft in place when it fails, so it is cleared here.
  if (!named) std::ignore = Remove(draft);
  return named;
}

Result<void> WriteFileAtomic(std::string_view path, std::string_view data, int mode) {
  const std::string draft = DraftBeside(path);
  TRY(WriteNew(draft, data, mode));
  auto renamed = Rename(draft, path);
  if (!renamed) std::ignore = Remove(draft);
  return renamed;
}

std::string DraftBeside(std::string_view path) {
  // The same folder keeps the draft on the file system of its target, which links and renames
  // need.
  return JoinPath(DirName(path), DraftName() + std::string(KeptExtension(Extension(path))));
}

Result<void> NameDraft(std::string_view draft, std::string_view path) {
  const Result<void> linked = Link(draft, path);
  if (linked) {
    // The link is a second name for the same file, so removing the draft's name leaves the
    // contents under `path`.
    std::ignore = Remove(draft);
    return {};
  }
  if (linked.error().Is(ErrorKind::kAlreadyExists)) return linked;
  // A file system without links: the name is first taken by an empty file, which of racing
  // callers one alone makes, and the draft then takes its place. An end of the process between the
  // two leaves the name empty, where links would have left it free.
  Result<File> taken = File::Open(path, File::Access::kCreateNew, kPrivateFileMode);
  // A name taken since the link was tried is reported as such; otherwise the link's own error
  // tells more.
  if (!taken) return taken.error().Is(ErrorKind::kAlreadyExists) ? taken.error() : linked.error();
  std::ignore = taken->Close();
  const Result<void> renamed = Rename(draft, path);
  // The empty file is this call's own, and removing it frees the name again.
  if (!renamed) std::ignore = Remove(path);
  return renamed;
}

Result<void> RemoveDrafts(std::string_view folder) {
  const Result<std::vector<FileInfo>> entries = ReadDirectory(folder);
  if (!entries) return entries.error().Is(ErrorKind::kNotFound) ? Result<void>() : entries.error();
  for (const FileInfo& entry : *entries) {
    if (entry.is_file() && IsDraftName(entry.name)) TRY(Remove(entry.path));
  }
  return {};
}

Result<void> CopyContents(std::string_view from, std::string_view to, int mode) {
  // Opened before the target, so that a missing source does not cut or create `to`.
  File source = TRY(File::Open(from));
  return CopyContents(source, to, mode);
}

Result<void> CopyContents(File& from, std::string_view to, int mode) {
  return CopyInto(from, TRY(File::Open(to, Access::kTruncate, mode)));
}

// The source is left with -1, which Close passes over, so the descriptor is not closed twice.
File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // The old descriptor goes to `other`, whose destructor closes it unless it is closed or moved
  // before.
  std::swap(descriptor_, other.descriptor_);
  std::swap(path_, other.path_);
  return *this;
}

File::~File() { std::ignore = Close(); }

}  // namespace loom::os
