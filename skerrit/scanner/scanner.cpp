#include "skerrit/scanner/scanner.h"

#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "base/task/task_group.h"

namespace loom::skerrit::scanner {

Scanner::Scanner(const config::Config& config, const store::Store& store,
                 const connector::Uploader& uploader, Clock& clock)
    : config_(config.scan),
      clock_(clock),
      debouncer_(clock,
                 config::PositiveOrDefault(config.scan, &config::ScanConfig::debounce_interval)),
      recorder_(config.scan, store, clock),
      upload_worker_(config.upload, store, uploader, clock) {}

Result<void> Scanner::Run(const Context& ctx) {
  if (!config_.enabled) {
    log::Info("scanner is disabled");
    ctx.Wait();
    return {};
  }
  const auto watcher = TRY(FolderWatcher::Create(), "create watcher failed");
  for (const std::string& folder : config_.WatchedFolders()) {
    log::ErrorIfFailed(AddWatchDir(*watcher, folder), "add watch dir failed", {{"dir", folder}});
  }
  log::Info("scanner started, watching directories", {{"dirs", config_.WatchedFolders()}});

  TaskGroup tasks("scanner", ctx);
  tasks.Every(clock_, debouncer_.interval(),
              [this](const Context& running) { ProcessDebounceQueue(running); });
  tasks.Spawn([this](const Context& running) { upload_worker_.Run(running); });
  while (true) {
    const auto changes = watcher->Next(ctx);
    if (ctx.Done()) return {};
    HandleChanges(TRY(changes, "watcher events channel closed"));
  }
}

Result<void> Scanner::AddWatchDir(FolderWatcher& watcher, const std::string& folder) {
  const std::string absolute = TRY(os::AbsolutePath(folder));
  const os::FileInfo info = TRY(os::Stat(absolute), "stat dir failed");
  if (!info.is_directory()) return Errorf("not a directory: {}", absolute);
  TRY(watcher.Add(absolute), "watch dir failed");
  return EnqueueFolder(absolute);
}

Result<void> Scanner::EnqueueFolder(const std::string& folder) {
  for (const os::FileInfo& entry : TRY(os::ReadDirectory(folder))) EnqueueFile(entry.path);
  return {};
}

void Scanner::EnqueueFile(const std::string& path) {
  if (config_.IsAllowedType(path) && !os::IsDirectory(path)) debouncer_.Touch(path);
}

void Scanner::HandleChanges(const FolderWatcher::Changes& changes) {
  for (const std::string& path : changes.paths) EnqueueFile(path);
  if (!changes.overflowed) return;
  log::Error("watcher error", {{"error", "events were lost, listing the folders again"}});
  for (const std::string& folder : config_.WatchedFolders()) {
    log::ErrorIfFailed(EnqueueFolder(folder), "watcher error", {{"dir", folder}});
  }
}

void Scanner::ProcessDebounceQueue(const Context& ctx) {
  for (const std::string& path : debouncer_.TakeSettled()) {
    if (ctx.Done()) return;
    recorder_.ProcessFile(path);
  }
}

}  // namespace loom::skerrit::scanner
