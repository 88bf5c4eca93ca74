#include "skerrit/document/memory_watch.h"

#include <condition_variable>
#include <mutex>

#include "base/core/duration.h"
#include "base/core/result.h"
#include "base/os/process.h"

namespace loom::skerrit::document {
namespace {

constexpr Duration kInterval = 5ms;

void Watch(const std::stop_token& stop, int pid, size_t allowance,
           const std::function<void()>& end) {
  const Result<size_t> start = os::PrivateMemoryBytes(pid);
  if (!start) return;  // already gone
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  while (!stopped.wait_for(lock, stop, kInterval, [&] { return stop.stop_requested(); })) {
    const Result<size_t> held = os::PrivateMemoryBytes(pid);
    if (!held) return;
    if (*held > *start + allowance) {
      end();
      return;
    }
  }
}

}  // namespace

MemoryWatch::MemoryWatch(int pid, size_t allowance, std::function<void()> end)
    : thread_([=, end = std::move(end)](const std::stop_token& stop) {
        Watch(stop, pid, allowance, end);
      }) {}

MemoryWatch::~MemoryWatch() = default;  // the thread is asked to stop, and joined

}  // namespace loom::skerrit::document
