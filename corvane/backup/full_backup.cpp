/*
 * Runs the caller's producer for the database, the code and the knowledge base in turn, then
 * writes a JSON manifest that names the resulting files. ProduceSegments collects one segment per
 * part; RunFullBackup adds up their sizes, saves the manifest through Storage and has
 * FinalizeBackupFile compute its checksum. Once parts exist, a failure on the way passes through
 * DiscardParts before it is returned.
 */
#include "corvane/backup/full_backup.h"

#include <array>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/model/backup.h"

namespace loom::corvane::backup {
namespace {

struct FullBackupManifest {
  uint64_t project_id = 0;
  std::string created_at;
  int64_t total_size = 0;
  std::vector<FullBackupSegment> segments;
};
JSON_FIELDS(FullBackupManifest, project_id, created_at, total_size, segments);

struct Part {
  std::string_view type;
  std::string_view failure_message;
};

// The order is relied on: the error message and the closing log read segments 0, 1 and 2 as
// database, code and knowledge base. The 3 written in the message has to match the size too.
constexpr std::array<Part, 3> kParts{{
    {model::BackupType::kDatabase, "full backup: database part failed"},
    {model::BackupType::kCodeRepo, "full backup: code repo part failed"},
    {model::BackupType::kKnowledgeBase, "full backup: knowledge base part failed"},
}};

// The files of the parts that were made, which no record names until the manifest's does.
void DiscardParts(const std::vector<FullBackupSegment>& segments) {
  for (const FullBackupSegment& segment : segments) {
    if (segment.file_path.empty()) continue;
    log::WarnIfFailed(Storage::DeleteBackup(segment.file_path), "full backup: discard part failed",
                      {{"path", segment.file_path}});
  }
}

// The parts made go with a failure, else each failed try would keep a copy of the project's data
// that no record names, counts or deletes.
Result<std::vector<FullBackupSegment>> ProduceSegments(const PartProducer& produce) {
  std::vector<FullBackupSegment> segments;
  std::vector<std::string> failures;
  for (const Part& part : kParts) {
    const Result<BackupFile> produced = produce(part.type);
    if (!log::WarnIfFailed(produced, part.failure_message)) {
      failures.push_back(fmt::format(R"({}={} (path=""))", part.type, produced.error()));
    }
    // A failed part still gets a segment, with an empty path, so that the indexes keep matching
    // kParts. If the code part alone fails, segments[1] is the empty one and the message says 1/3.
    const BackupFile file = produced.value_or(BackupFile{});
    segments.push_back({std::string(part.type), file.path, file.size, file.checksum});
  }
  if (failures.empty()) return segments;
  DiscardParts(segments);
  return Errorf("全量备份不完整：{}/3 段失败，未产出可用备份（db={} code={} kb={}）: {}",
                failures.size(), Quote(segments[0].file_path), Quote(segments[1].file_path),
                Quote(segments[2].file_path), Join(failures, "; "));
}

}  // namespace

Result<BackupFile> RunFullBackup(const Storage& storage, uint64_t project_id, const Clock& clock,
                                 const PartProducer& produce) {
  log::Info("starting full backup", {{"project_id", project_id}});
  FullBackupManifest manifest{.project_id = project_id};
  manifest.segments = TRY(ProduceSegments(produce));
  manifest.created_at = clock.Now().Rfc3339();
  for (const FullBackupSegment& segment : manifest.segments)
    manifest.total_size += segment.file_size;

  const Result<std::string> saved =
      storage.SaveBackup(project_id, "full_backup", Json(manifest).EncodeIndented());
  if (!saved) {
    // Done by hand, since TRY would return before the parts are removed.
    DiscardParts(manifest.segments);
    return saved.error().Wrap("保存全量备份清单失败");
  }
  const std::string& path = *saved;
  // A failed checksum makes FinalizeBackupFile delete the manifest itself, which leaves the parts
  // to remove here. The size passed is theirs, not the manifest's: parts of 100, 20 and 5 bytes
  // give 125.
  Result<BackupFile> finalized = FinalizeBackupFile(path, manifest.total_size, "全量备份清单");
  if (!finalized) DiscardParts(manifest.segments);
  BackupFile file = TRY(std::move(finalized));
  // Storage::Discard deletes what is listed here along with the manifest.
  for (const FullBackupSegment& segment : manifest.segments)
    file.parts.push_back(segment.file_path);
  log::Info("full backup completed", {{"project_id", project_id},
                                      {"total_size", manifest.total_size},
                                      {"manifest_path", path},
                                      {"db_path", manifest.segments[0].file_path},
                                      {"code_path", manifest.segments[1].file_path},
                                      {"kb_path", manifest.segments[2].file_path},
                                      {"manifest_checksum", file.checksum}});
  return file;
}

}  // namespace loom::corvane::backup
