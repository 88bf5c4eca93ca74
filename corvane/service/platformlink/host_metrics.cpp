/*
 * Holds the arithmetic that the platforms' samplers share: a share of a total, and a CPU load from
 * two successive readings of running counts.
 */
#include "corvane/service/platformlink/host_metrics.h"

#include <algorithm>

namespace loom::corvane::platformlink {

double PercentUsed(uint64_t free, uint64_t total) {
  if (total == 0 || free > total) return 0;
  return 100 * static_cast<double>(total - free) / static_cast<double>(total);
}

double HostMetrics::CPUPercentSince(uint64_t idle, uint64_t total) {
  // From idle 100 of 200 to idle 160 of 300, 60 of 100 ticks were idle, which gives 40 percent.
  const bool has_interval = previous_total_ != 0 && total > previous_total_;
  // A system's count of waiting time can step back.
  const uint64_t idle_since = std::max(idle, previous_idle_) - previous_idle_;
  const double percent = has_interval ? PercentUsed(idle_since, total - previous_total_) : 0;
  previous_idle_ = idle;
  previous_total_ = total;
  return percent;
}

}  // namespace loom::corvane::platformlink
