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

double PercentUsed(uint64_t free, uint64_t total) {
  if (total == 0 || free > total) return 0;
  return 100 * static_cast<double>(total - free) / static_cast<double>(total);
}

// The number after `label` in one of the kernel's status files.
std::optional<uint64_t> ReadFigure(const char* path, std::string_view label) {
  std::ifstream file(path);
  for (std::string word; file >> word;) {
    if (uint64_t figure = 0; word == label && file >> figure) return figure;
  }
  return std::nullopt;
}

double SampleMemPercent() {
  const auto available = ReadFigure("/proc/meminfo", "MemAvailable:");
  const auto total = ReadFigure("/proc/meminfo", "MemTotal:");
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
  for (uint64_t& column : ticks) file >> column;
  if (!file) return 0;

  const uint64_t idle = ticks[kIdle] + ticks[kIoWait];
  const uint64_t total = std::reduce(ticks.begin(), ticks.end());
  const bool has_interval = previous_total_ != 0 && total > previous_total_;
  // The kernel's count of waiting time can step back.
  const uint64_t idle_since = std::max(idle, previous_idle_) - previous_idle_;
  const double percent = has_interval ? PercentUsed(idle_since, total - previous_total_) : 0;
  previous_idle_ = idle;
  previous_total_ = total;
  return percent;
}

}  // namespace loom::corvane::platformlink
