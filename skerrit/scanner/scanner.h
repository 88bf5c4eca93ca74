#pragma once

#include <string>

#include "base/core/clock.h"
#include "skerrit/config/config.h"
#include "skerrit/connector/uploader.h"
#include "skerrit/scanner/debouncer.h"
#include "skerrit/scanner/file_recorder.h"
#include "skerrit/scanner/folder_watcher.h"
#include "skerrit/scanner/upload_worker.h"
#include "skerrit/store/store.h"

namespace loom::skerrit::scanner {

// Delivers the documents that lie, or come to lie, directly in the watched folders:
//
//   FolderWatcher -> Debouncer -> FileRecorder -> the store -> UploadWorker
class Scanner {
 public:
  Scanner(const config::Config& config, const store::Store& store,
          const connector::Uploader& uploader, Clock& clock);

  // Works until `ctx` ends, and then succeeds once the uploads in flight have finished. Fails when
  // the system's notifier does.
  Result<void> Run(const Context& ctx);

 private:
  Result<void> AddWatchDir(FolderWatcher& watcher, const std::string& folder);
  Result<void> EnqueueFolder(const std::string& folder);
  void EnqueueFile(const std::string& path);
  void HandleChanges(const FolderWatcher::Changes& changes);
  void ProcessDebounceQueue(const Context& ctx);

  const config::ScanConfig& config_;
  Clock& clock_;
  Debouncer debouncer_;
  const FileRecorder recorder_;
  const UploadWorker upload_worker_;
};

}  // namespace loom::skerrit::scanner
