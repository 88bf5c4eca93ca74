#pragma once

#include <string_view>
#include <vector>

#include "skerrit/model/scan_file.h"
#include "skerrit/store/repository.h"

namespace loom::skerrit::store {

class ScanFileRepo : public Repository<model::ScanFile> {
 public:
  using Repository::Repository;

  // Gives false, and changes nothing, when the file id is already recorded.
  Result<bool> Create(model::ScanFile& file) const;
  // Makes the row of the file id describe the new content of `file`, as if it were just found.
  Result<void> Refresh(const model::ScanFile& file) const;

  Result<model::ScanFile> GetByFileID(std::string_view file_id) const;
  Result<bool> ExistsByHash(std::string_view hash) const;
  Result<std::vector<model::ScanFile>> ListUndelivered(std::string_view hash) const;
  // Detected and failed files. Those that failed least come first, so that hopeless ones cannot
  // starve the rest; then the oldest.
  Result<std::vector<model::ScanFile>> ListPending(int64_t limit) const;

  // These reach the row only while it has the content hash of `file`, so that the upload of an
  // older content cannot speak for a newer one. The first two then give "record not found".
  Result<void> UpdateStatus(const model::ScanFile& file, std::string_view status,
                            std::string_view error = "") const;
  Result<void> UpdateServerDocID(const model::ScanFile& file, std::string_view server_doc_id,
                                 int64_t chunk_count) const;
  Result<void> IncrementRetry(const model::ScanFile& file) const;

  // Removes the row for good, so that its file id can be recorded again.
  Result<void> Forget(const model::ScanFile& file) const;

  // Makes the uploads that an earlier process left unfinished pending again.
  Result<void> RequeueInterrupted() const;

 private:
  db::Query<model::ScanFile> Row(std::string_view file_id) const {
    return All().Where("file_id = ?", file_id);
  }
  db::Query<model::ScanFile> Unchanged(const model::ScanFile& file) const {
    return Row(file.file_id).Where("file_hash = ?", file.file_hash);
  }
};

}  // namespace loom::skerrit::store
