/*
 * Samples the machine's load on Linux from the kernel's text files under /proc, and the disk from
 * the standard library. Collect takes one sample of each figure, and only the CPU share depends on
 * the counts kept from the call before. A source that cannot be read gives its own fallback and
 * does not disturb the others.
 */
#include "corvane/service/platformlink/host_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>

namespace loom::corvane::platformlink {
namespace {

// The number after `label` in one of the kernel's status files.
std::optional<uint64_t> ReadFigure(const char* path, std::string_view label) {
  // Words are split at white space, so a label must include its colon. If no number follows it,
  // the stream fails and the search ends with nothing.
  std::ifstream file(path);
  for (std::string word; file >> word;) {
    if (uint64_t figure = 0; word == label && file >> figure) return figure;
  }
  return std::nullopt;
}

double SampleMemPercent() {
  const auto available = ReadFigure("/proc/meminfo", "MemAvailable:");
  const auto total = ReadFigure("/proc/meminfo", "MemTotal:");
  // Both figures are in the same unit, so it cancels out. With 3000 available of 8000 the share is
  // 62.5, reported as 62.
  return available && total ? std::floor(PercentUsed(*available, *total)) : 0;
}

double SampleDiskPercent() {
  std::error_code failure;
  const auto space = std::filesystem::space(".", failure);
  return failure ? 0 : PercentUsed(space.available, space.capacity);
}

}  // namespace

ResourceMetrics HostMetrics::Collect() {
  return {.cpu_percent = SampleCPUPercent(),
          .mem_percent = SampleMemPercent(),
          .disk_percent = SampleDiskPercent(),
          .threads = static_cast<int64_t>(ReadFigure("/proc/self/status", "Threads:").value_or(1))};
}

double HostMetrics::SampleCPUPercent() {
  enum { kUser, kNice, kSystem, kIdle, kIoWait, kIrq, kSoftIrq, kSteal, kColumns };
  std::array<uint64_t, kColumns> ticks{};
  std::ifstream file("/proc/stat");
  std::string label;
  file >> label;
  // The first line sums all processors. Guest time comes after these columns and is already part
  // of user and nice time, so reading it too would count it twice.
  for (uint64_t& column : ticks) file >> column;
  // Leaves the previous counts alone, so the next good sample covers the longer stretch.
  if (!file) return 0;

  const uint64_t idle = ticks[kIdle] + ticks[kIoWait];
  return CPUPercentSince(idle, std::reduce(ticks.begin(), ticks.end()));
}

}  // namespace loom::corvane::platformlink
