#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/result.h"

namespace loom::corvane::backup {

// A finished backup file.
struct BackupFile {
  std::string path;
  int64_t size = 0;
  std::string checksum;
  // The files of the parts that a manifest at `path` names, which go with it.
  std::vector<std::string> parts;
};

// SHA-256 of the file in lower-case hex, read as a stream.
Result<std::string> CalculateChecksum(std::string_view path);

// The last step of every backup. A file whose checksum cannot be had is removed, since nothing
// could ever vouch for it. `label` names the kind in the error.
Result<BackupFile> FinalizeBackupFile(std::string path, int64_t size, std::string_view label);

// The backup directory and the names in it.
class Storage {
 public:
  // Creates the directory, kept from others as every folder and file of backups is.
  static Result<Storage> Open(std::string base_dir, const Clock& clock);

  // "<stem>_<project>_<date>_<time><extension>" in `folder`. A name that is taken moves on to the
  // next second, so callers that work for one project must take turns.
  std::string FreshPath(std::string_view folder, std::string_view stem, uint64_t project_id,
                        std::string_view extension) const;

  // Writes a JSON document into the project's own folder and gives its path.
  Result<std::string> SaveBackup(uint64_t project_id, std::string_view stem,
                                 std::string_view document) const;

  // A file that is already gone counts as removed.
  static Result<void> DeleteBackup(std::string_view path);
  // The file and its parts; what cannot be removed is logged.
  static void Discard(const BackupFile& file);

  const std::string& base_dir() const { return base_dir_; }
  // Where restored code and documents go.
  std::string RestoreDir() const;

 private:
  Storage(std::string base_dir, const Clock& clock)
      : base_dir_(std::move(base_dir)), clock_(clock) {}

  std::string base_dir_;
  const Clock& clock_;
};

}  // namespace loom::corvane::backup
