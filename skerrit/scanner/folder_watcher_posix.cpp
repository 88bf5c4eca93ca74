#include "skerrit/scanner/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/os/descriptor_posix.h"
#include "base/os/path.h"
#include "base/os/system_error.h"

namespace loom::skerrit::scanner {
namespace {

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(os::Descriptor notices, os::Descriptor wakeup)
      : notices_(std::move(notices)), wakeup_(std::move(wakeup)) {}

  Result<void> Add(const std::string& folder) override {
    const int watch =
        inotify_add_watch(notices_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY);
    if (watch < 0) return os::LastSystemError("watch", folder);
    folders_[watch] = folder;
    return {};
  }

  Result<Changes> Next(const Context& ctx) override {
    const Subscription wake = ctx.OnDone([this] { eventfd_write(wakeup_.get(), 1); });
    std::array<char, 16 << 10> buffer;
    while (true) {
      TRY(ctx.Check());
      const ssize_t size = read(notices_.get(), buffer.data(), buffer.size());
      if (size > 0) return Decode(std::string_view(buffer.data(), size));
      if (errno != EAGAIN && errno != EINTR) return os::LastSystemError("read", "");
      TRY(AwaitNoticeOrWakeup());
    }
  }

 private:
  Result<void> AwaitNoticeOrWakeup() {
    std::array<pollfd, 2> sources = {{{notices_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}}};
    if (poll(sources.data(), sources.size(), -1) < 0 && errno != EINTR) {
      return os::LastSystemError("poll", "");
    }
    eventfd_t wakeups = 0;
    eventfd_read(wakeup_.get(), &wakeups);
    return {};
  }

  Changes Decode(std::string_view records) {
    Changes changes;
    while (!records.empty()) {
      inotify_event event;
      std::memcpy(&event, records.data(), sizeof event);
      const char* name = records.data() + sizeof event;  // Padded with NULs to `event.len`.
      if (event.mask & IN_Q_OVERFLOW) changes.overflowed = true;
      if (event.len > 0) changes.paths.push_back(os::JoinPath(folders_[event.wd], name));
      records.remove_prefix(sizeof event + event.len);
    }
    return changes;
  }

  const os::Descriptor notices_;
  const os::Descriptor wakeup_;
  std::map<int, std::string> folders_;
};

}  // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::Create() {
  os::Descriptor notices(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!notices.is_open()) return os::LastSystemError("inotify_init", "");
  os::Descriptor wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeup.is_open()) return os::LastSystemError("eventfd", "");
  return std::make_unique<InotifyWatcher>(std::move(notices), std::move(wakeup));
}

}  // namespace loom::skerrit::scanner
