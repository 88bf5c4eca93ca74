#pragma once

#include "base/core/clock.h"
#include "skerrit/config/config.h"
#include "skerrit/connector/uploader.h"
#include "skerrit/store/store.h"

namespace loom::skerrit::scanner {

// Delivers the recorded files, `upload.concurrency` at a time, and retries failures for ever.
class UploadWorker {
 public:
  UploadWorker(const config::UploadConfig& config, const store::Store& store,
               const connector::Uploader& uploader, Clock& clock)
      : config_(config), store_(store), uploader_(uploader), clock_(clock) {}

  // Works until `ctx` ends, and then lets the uploads in flight finish.
  void Run(const Context& ctx) const;

 private:
  void UploadOne(const Context& ctx, const model::ScanFile& file) const;
  Result<connector::UploadResult> Deliver(const Context& ctx, const model::ScanFile& file) const;
  Result<void> RecordSuccess(const model::ScanFile& file,
                             const connector::UploadResult& result) const;
  Result<void> RecordFailure(const model::ScanFile& file, const Error& error) const;

  const config::UploadConfig& config_;
  const store::Store& store_;
  const connector::Uploader& uploader_;
  Clock& clock_;
};

}  // namespace loom::skerrit::scanner
