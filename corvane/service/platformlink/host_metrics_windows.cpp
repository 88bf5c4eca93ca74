/*
 * Samples the machine's load through the Windows API. Collect gathers the four figures, and only
 * the CPU share depends on the counts kept from the call before. A call that fails gives 0 for a
 * share and 1 for the threads.
 */
#include "corvane/service/platformlink/host_metrics.h"

#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cmath>

namespace loom::corvane::platformlink {
namespace {

uint64_t Ticks(const FILETIME& time) {
  // Widened before the shift, which would otherwise push the high half out of 32 bits. High 1 and
  // low 5 give 4294967301.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

double SampleMemPercent() {
  // The call fails unless the structure states its size beforehand.
  MEMORYSTATUSEX status{.dwLength = sizeof status};
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return std::floor(PercentUsed(status.ullAvailPhys, status.ullTotalPhys));
}

double SampleDiskPercent() {
  ULARGE_INTEGER available{}, total{};
  // A null path means the current directory's volume, and both figures respect the caller's disk
  // quota.
  if (!GetDiskFreeSpaceExW(nullptr, &available, &total, nullptr)) return 0;
  return PercentUsed(available.QuadPart, total.QuadPart);
}

int64_t CountThreads() {
  // A thread snapshot covers the whole system whatever process id is passed, so the loop has to
  // pick out this process's threads.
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

// With 60 idle, 80 kernel and 20 user ticks passed since the last sample, the total is 100 and the
// load 40 percent.
double HostMetrics::SampleCPUPercent() {
  FILETIME idle_time, kernel_time, user_time;
  if (!GetSystemTimes(&idle_time, &kernel_time, &user_time)) return 0;
  const uint64_t idle = Ticks(idle_time);
  // The kernel's time includes the idle time.
  return CPUPercentSince(idle, Ticks(kernel_time) + Ticks(user_time));
}

}  // namespace loom::corvane::platformlink
