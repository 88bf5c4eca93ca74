#include "skerrit/scanner/folder_watcher.h"

#include <array>
#include <vector>

#include "base/os/path.h"
#include "base/os/wide_windows.h"

namespace loom::skerrit::scanner {
namespace {

constexpr DWORD kNotices =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

// One folder, read asynchronously: its event is set when notices have arrived.
struct Watch {
  std::string folder;
  os::Handle directory;
  os::Handle event;
  OVERLAPPED overlapped{};
  alignas(DWORD) std::array<char, 32 << 10> buffer{};
};

class DirectoryChangesWatcher final : public FolderWatcher {
 public:
  explicit DirectoryChangesWatcher(os::Handle wakeup) : wakeup_(std::move(wakeup)) {}
  ~DirectoryChangesWatcher() override {
    for (auto& watch : watches_) {
      CancelIoEx(watch->directory.get(), &watch->overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(watch->directory.get(), &watch->overlapped, &ignored, TRUE);
    }
  }

  Result<void> Add(const std::string& folder) override {
    auto watch = std::make_unique<Watch>();
    watch->folder = folder;
    watch->directory = os::Handle(
        CreateFileW(os::Widen(folder).c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!watch->directory.is_open()) return os::LastWindowsError("watch", folder);
    watch->event = os::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch->event.is_open()) return os::LastWindowsError("watch", folder);
    TRY(Arm(*watch));
    watches_.push_back(std::move(watch));
    return {};
  }

  Result<Changes> Next(const Context& ctx) override {
    const Subscription wake = ctx.OnDone([this] { SetEvent(wakeup_.get()); });
    while (true) {
      TRY(ctx.Check());
      std::vector<HANDLE> events = {wakeup_.get()};
      for (const auto& watch : watches_) events.push_back(watch->event.get());
      const DWORD woken =
          WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);
      if (woken == WAIT_FAILED) return os::LastWindowsError("wait", "");
      const size_t index = woken - WAIT_OBJECT_0;
      if (index == 0 || index >= events.size()) {
        ResetEvent(wakeup_.get());
        continue;
      }
      return Collect(*watches_[index - 1]);
    }
  }

 private:
  static Result<void> Arm(Watch& watch) {
    ResetEvent(watch.event.get());
    watch.overlapped = OVERLAPPED{.hEvent = watch.event.get()};
    if (!ReadDirectoryChangesW(watch.directory.get(), watch.buffer.data(),
                               static_cast<DWORD>(watch.buffer.size()), FALSE, kNotices, nullptr,
                               &watch.overlapped, nullptr)) {
      return os::LastWindowsError("watch", watch.folder);
    }
    return {};
  }

  static Result<Changes> Collect(Watch& watch) {
    Changes changes;
    DWORD size = 0;
    if (!GetOverlappedResult(watch.directory.get(), &watch.overlapped, &size, FALSE)) {
      if (GetLastError() != ERROR_NOTIFY_ENUM_DIR)
        return os::LastWindowsError("read", watch.folder);
      size = 0;
    }
    // A full buffer is reported as no notices at all.
    if (size == 0) changes.overflowed = true;
    for (DWORD offset = 0; size > 0;) {
      const auto* notice =
          reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch.buffer.data() + offset);
      if (notice->Action == FILE_ACTION_ADDED || notice->Action == FILE_ACTION_MODIFIED ||
          notice->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        const std::wstring_view name(notice->FileName, notice->FileNameLength / sizeof(wchar_t));
        changes.paths.push_back(os::JoinPath(watch.folder, os::Narrow(name)));
      }
      if (notice->NextEntryOffset == 0) break;
      offset += notice->NextEntryOffset;
    }
    TRY(Arm(watch));
    return changes;
  }

  const os::Handle wakeup_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::Create() {
  os::Handle wakeup(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wakeup.is_open()) return os::LastWindowsError("watch", "");
  return std::make_unique<DirectoryChangesWatcher>(std::move(wakeup));
}

}  // namespace loom::skerrit::scanner
