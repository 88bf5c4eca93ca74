#include "base/os/signals.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/os/wide_windows.h"

namespace loom::os {
namespace {

// The console calls the handler on a thread of its own, so plain synchronisation serves.
std::mutex mutex;
std::condition_variable woken;
std::string pending_signal;  // guarded by `mutex`

BOOL WINAPI NoteSignal(DWORD event) {
  const char* name = nullptr;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      name = "interrupt";
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      name = "terminated";
      break;
    default:
      return FALSE;
  }
  {
    const std::lock_guard lock(mutex);
    pending_signal = name;
  }
  woken.notify_all();
  // For a closing console the system ends the process once the handler returns, so the handler
  // lets the shutdown run for the few seconds that the system allows.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(NoteSignal, TRUE); });
}

Result<std::string> WaitForStopSignal(const Context& ctx) {
  CatchStopSignals();
  const auto subscription = ctx.OnDone([] {
    {
      const std::lock_guard lock(mutex);
    }
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  while (true) {
    if (!pending_signal.empty()) return std::exchange(pending_signal, std::string());
    TRY(ctx.Check());
    woken.wait(lock);
  }
}

}  // namespace loom::os
