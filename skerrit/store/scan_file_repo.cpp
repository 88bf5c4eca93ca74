#include "skerrit/store/scan_file_repo.h"

#include <array>

namespace loom::skerrit::store {

using model::ScanFile;
using model::ScanStatus;

Result<bool> ScanFileRepo::Create(ScanFile& file) const {
  return db().CreateIfAbsent(Context::Background(), file);
}

Result<void> ScanFileRepo::Refresh(const ScanFile& file) const {
  TRY(Row(file.file_id)
          .UpdateFrom(file, {"file_hash", "status", "upload_retries", "error_msg", "detected_at",
                             "uploaded_at", "doc_source", "clean_text", "chunk_count",
                             "server_doc_id", "cleaned_at"}));
  return {};
}

Result<ScanFile> ScanFileRepo::GetByFileID(std::string_view file_id) const {
  return Row(file_id).First();
}

Result<bool> ScanFileRepo::ExistsByHash(std::string_view hash) const {
  return All().Where("file_hash = ?", hash).Exists();
}

Result<std::vector<ScanFile>> ScanFileRepo::ListUndelivered(std::string_view hash) const {
  return All().Where("file_hash = ? AND status <> ?", hash, ScanStatus::kUploaded).Find();
}

Result<std::vector<ScanFile>> ScanFileRepo::ListPending(int64_t limit) const {
  return All()
      .Where("status IN ?", std::array{ScanStatus::kDetected, ScanStatus::kFailed})
      .Order("upload_retries, detected_at")
      .Limit(limit)
      .Find();
}

Result<void> ScanFileRepo::UpdateStatus(const ScanFile& file, std::string_view status,
                                        std::string_view error) const {
  db::Assignments changes = WithError({{"status", status}}, error);
  if (status == ScanStatus::kUploaded) changes.push_back({"uploaded_at", db().Now()});
  return UpdateExisting(Unchanged(file), changes);
}

Result<void> ScanFileRepo::UpdateServerDocID(const ScanFile& file, std::string_view server_doc_id,
                                             int64_t chunk_count) const {
  return UpdateExisting(Unchanged(file),
                        {{"server_doc_id", server_doc_id}, {"chunk_count", chunk_count}});
}

Result<void> ScanFileRepo::IncrementRetry(const ScanFile& file) const {
  TRY(Unchanged(file).UpdateUnstamped({{"upload_retries", db::Expr("upload_retries + 1")}}));
  return {};
}

Result<void> ScanFileRepo::Forget(const ScanFile& file) const {
  TRY(Unchanged(file).Unscoped().Delete());
  return {};
}

Result<void> ScanFileRepo::RequeueInterrupted() const {
  TRY(All()
          .Where("status = ?", ScanStatus::kUploading)
          .Update({{"status", ScanStatus::kDetected}}));
  return {};
}

}  // namespace loom::skerrit::store
