#include "corvane/service/platformlink/host_metrics.h"

#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cmath>

namespace loom::corvane::platformlink {
namespace {

double PercentUsed(uint64_t free, uint64_t total) {
  if (total == 0 || free > total) return 0;
  return 100 * static_cast<double>(total - free) / static_cast<double>(total);
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

double SampleMemPercent() {
  MEMORYSTATUSEX status{.dwLength = sizeof status};
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return std::floor(PercentUsed(status.ullAvailPhys, status.ullTotalPhys));
}

double SampleDiskPercent() {
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(nullptr, &available, &total, nullptr)) return 0;
  return PercentUsed(available.QuadPart, total.QuadPart);
}

int64_t CountThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  int64_t threads = 0;
  THREADENTRY32 entry{.dwSize = sizeof entry};
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
  }
  CloseHandle(snapshot);
  return std::max<int64_t>(threads, 1);
}

}  // namespace

ResourceMetrics HostMetrics::Collect() {
  return {.cpu_percent = SampleCPUPercent(),
          .mem_percent = SampleMemPercent(),
          .disk_percent = SampleDiskPercent(),
          .threads = CountThreads()};
}

double HostMetrics::SampleCPUPercent() {
  FILETIME idle_time, kernel_time, user_time;
  if (!GetSystemTimes(&idle_time, &kernel_time, &user_time)) return 0;
  const uint64_t idle = Ticks(idle_time);
  // The kernel's time includes the idle time.
  const uint64_t total = Ticks(kernel_time) + Ticks(user_time);
  const bool has_interval = previous_total_ != 0 && total > previous_total_;
  const uint64_t idle_since = std::max(idle, previous_idle_) - previous_idle_;
  const double percent = has_interval ? PercentUsed(idle_since, total - previous_total_) : 0;
  previous_idle_ = idle;
  previous_total_ = total;
  return percent;
}

}  // namespace loom::corvane::platformlink
