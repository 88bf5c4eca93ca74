#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/backup/storage.h"

// A full backup is one backup of each other kind and a manifest that names their files.
namespace loom::corvane::backup {

struct FullBackupSegment {
  std::string type;
  std::string file_path;
  int64_t file_size = 0;
  std::string checksum;
};
JSON_FIELDS(FullBackupSegment, type, file_path, file_size, checksum);

using PartProducer = std::function<Result<BackupFile>(std::string_view type)>;

// Tries every part, and fails without a manifest unless all succeed; a failure removes the parts
// that were made. The result is the manifest's
// path and checksum with the size of the parts together.
Result<BackupFile> RunFullBackup(const Storage& storage, uint64_t project_id, const Clock& clock,
                                 const PartProducer& produce);

}  // namespace loom::corvane::backup
