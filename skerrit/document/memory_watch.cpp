#include "skerrit/document/memory_watch.h"

#include "base/core/clock.h"
#include "base/core/duration.h"
#include "base/core/result.h"
#include "base/os/process.h"

namespace loom::skerrit::document {
namespace {

constexpr Duration kInterval = 5ms;

void Watch(const Context& ctx, int pid, size_t allowance, const std::function<void()>& end) {
  const Result<size_t> start = os::PrivateMemoryBytes(pid);
  if (!start) return end();
  while (SystemClock().Sleep(ctx, kInterval)) {
    const Result<size_t> held = os::PrivateMemoryBytes(pid);
    if (!held || *held > *start + allowance) return end();
  }
}

}  // namespace

MemoryWatch::MemoryWatch(int pid, size_t allowance, std::function<void()> end)
    : thread_([this, pid, allowance, end = std::move(end)] {
        Watch(stop_.context(), pid, allowance, end);
      }) {}

}  // namespace loom::skerrit::document
