#include "skerrit/scanner/upload_worker.h"

#include "base/log/log.h"
#include "base/task/semaphore.h"
#include "base/task/task_group.h"
#include "base/task/ticker.h"

namespace loom::skerrit::scanner {
namespace {

using connector::UploadResult;
using model::ScanFile;
using model::ScanStatus;

constexpr Duration kTick = 5s;
constexpr int64_t kFilesPerTick = 20;

}  // namespace

void UploadWorker::Run(const Context& ctx) const {
  log::ErrorIfFailed(store_.files.RequeueInterrupted(), "requeue interrupted uploads failed");
  Semaphore slots(config::PositiveOrDefault(config_, &config::UploadConfig::concurrency));
  TaskGroup uploads("upload", ctx);  // a shutdown also ends the uploads in flight
  for (Ticker ticker(clock_, kTick); ticker.Wait(ctx);) {
    auto pending = store_.files.ListPending(kFilesPerTick);
    if (!log::ErrorIfFailed(pending, "list pending files failed")) continue;
    for (ScanFile& file : *pending) {
      auto slot = slots.Acquire(ctx);
      if (ctx.Done()) break;
      // Marked on this thread, so that the next listing cannot see it as pending. A file that was
      // rewritten while it waited for a slot is left to that listing.
      if (!store_.files.UpdateStatus(file, ScanStatus::kUploading)) continue;
      uploads.Spawn(
          [this, file = std::move(file), slot = std::move(slot)](const Context& running) mutable {
            const auto held = std::move(slot);
            UploadOne(running, file);
          });
    }
  }
  uploads.Wait();
}

void UploadWorker::UploadOne(const Context& ctx, const ScanFile& file) const {
  log::Info("uploading file", {{"file", file.file_path}, {"file_id", file.file_id}});
  const Result<UploadResult> result = Deliver(ctx, file);
  const Result<void> recorded =
      result ? RecordSuccess(file, *result) : RecordFailure(file, result.error());
  const bool rewritten_meanwhile = !recorded && recorded.error().Is(ErrorKind::kNotFound);
  if (!rewritten_meanwhile) {
    log::WarnIfFailed(recorded, "record upload outcome failed", {{"file", file.file_path}});
  }
}

Result<UploadResult> UploadWorker::Deliver(const Context& ctx, const ScanFile& file) const {
  const std::string& path = file.file_path;
  const auto meta = store_.local_kb.GetByFileID(file.file_id);
  if (!meta || meta->content.empty()) {
    const auto answer = uploader_.UploadFile(ctx, path);
    if (!log::ErrorIfFailed(answer, "upload failed", {{"file", path}})) return answer.error();
    log::Info("file uploaded successfully", {{"file", path}, {"resp", *answer}});
    return UploadResult();
  }
  auto result = uploader_.UploadDocument(ctx, *meta, path, file.file_hash);
  if (log::ErrorIfFailed(result, "upload document failed", {{"file", path}})) {
    log::Info("document uploaded (meta channel)",
              {{"file", path}, {"doc_id", result->server_doc_id}, {"chunks", result->chunk_count}});
  }
  return result;
}

Result<void> UploadWorker::RecordSuccess(const ScanFile& file, const UploadResult& result) const {
  if (!result.server_doc_id.empty()) {
    TRY(store_.files.UpdateServerDocID(file, result.server_doc_id, result.chunk_count));
  }
  TRY(store_.files.UpdateStatus(file, ScanStatus::kUploaded));
  return store_.local_kb.MarkUploaded(file.file_id, result.server_doc_id);
}

Result<void> UploadWorker::RecordFailure(const ScanFile& file, const Error& error) const {
  TRY(store_.files.UpdateStatus(file, ScanStatus::kFailed, error.text()));
  return store_.files.IncrementRetry(file);
}

}  // namespace loom::skerrit::scanner
