/*
 * Names, writes, checksums and deletes backup files below one base directory. Open makes that
 * directory before a Storage exists, SaveBackup puts a document under a fresh name in the
 * project's own folder, and FinalizeBackupFile turns a finished file into the BackupFile that
 * callers return. Discard takes such a result back.
 */
#include "corvane/backup/storage.h"

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::corvane::backup {
namespace {

Result<void> EnsureDir(std::string_view folder) {
  TRY(os::MakePrivateDirectories(folder), "create backup dir {}", folder);
  return {};
}

}  // namespace

Result<std::string> CalculateChecksum(std::string_view path) {
  // The opened file is not read from; a file that cannot be opened gets its own error here.
  TRY(os::File::Open(path), "open file for checksum");
  crypto::Hasher hasher(crypto::Algorithm::kSha256);
  const auto absorb = [&](std::string_view piece) -> Result<void> {
    hasher.Update(piece);
    return {};
  };
  TRY(os::ReadFileChunks(path, absorb), "read file for checksum");
  return crypto::HexEncode(hasher.Finish());
}

// Takes `size` as given, without measuring the file. A file whose checksum fails is deleted, as
// the caller gets no BackupFile to record it by.
Result<BackupFile> FinalizeBackupFile(std::string path, int64_t size, std::string_view label) {
  Result<std::string> checksum = CalculateChecksum(path);
  if (checksum) return BackupFile{std::move(path), size, *std::move(checksum)};

  log::WarnIfFailed(Storage::DeleteBackup(path), "cleanup unchecksummed backup file failed",
                    {{"path", path}, {"segment", label}});
  return checksum.error().Wrap("计算{}备份校验和失败", label);
}

Result<Storage> Storage::Open(std::string base_dir, const Clock& clock) {
  TRY(EnsureDir(base_dir));
  return Storage(std::move(base_dir), clock);
}

// Steps a second ahead while the name is taken: where one ending in _120000 exists, _120001 is
// tried next, so a name may show a time ahead of the clock.
std::string Storage::FreshPath(std::string_view folder, std::string_view stem, uint64_t project_id,
                               std::string_view extension) const {
  for (Time stamp = clock_.Now();; stamp += 1s) {
    std::string path = fmt::format("{}/{}_{}_{}{}", folder, stem, project_id,
                                   stamp.Format("%Y%m%d_%H%M%S"), extension);
    if (!os::Exists(path)) return path;
  }
}

Result<std::string> Storage::SaveBackup(uint64_t project_id, std::string_view stem,
                                        std::string_view document) const {
  const std::string folder = os::JoinPath(base_dir_, fmt::format("project_{}", project_id));
  TRY(EnsureDir(folder));
  const std::string path = FreshPath(folder, stem, project_id, ".json");
  TRY(os::WriteFileAtomic(path, document, os::kPrivateFileMode), "write backup file {}", path);
  return path;
}

// A file that is already gone counts as deleted, so a clean-up can be repeated.
Result<void> Storage::DeleteBackup(std::string_view path) {
  const Result<void> removed = os::Remove(path);
  if (removed || removed.error().Is(ErrorKind::kNotFound)) return {};
  return removed.error().Wrap("delete backup {}", path);
}

// A failed deletion is logged and the rest are still tried. The main file goes last, after its
// parts.
void Storage::Discard(const BackupFile& file) {
  for (const std::string& part : file.parts) {
    log::WarnIfFailed(DeleteBackup(part), "discard backup part failed", {{"path", part}});
  }
  log::WarnIfFailed(DeleteBackup(file.path), "discard backup failed", {{"path", file.path}});
}

std::string Storage::RestoreDir() const { return os::JoinPath(base_dir_, "restore"); }

}  // namespace loom::corvane::backup
