#pragma once

#include <cstdint>

namespace loom::corvane::platformlink {

// The shares run from 0 to 100; one that cannot be read is 0.
struct ResourceMetrics {
  double cpu_percent = 0;   // Since the previous sample, so 0 in the first.
  double mem_percent = 0;   // Of physical memory, in whole numbers.
  double disk_percent = 0;  // Of the working directory's volume, as far as it is ours to use.
  int64_t threads = 1;      // Of this process.
};

// The share of `total` that is not `free`, from 0 to 100; 0 when it cannot be told.
double PercentUsed(uint64_t free, uint64_t total);

// Samples the load of the machine. For one thread.
class HostMetrics {
 public:
  ResourceMetrics Collect();

 private:
  double SampleCPUPercent();
  // The busy share of the time since the previous sample, from the system's running counts of
  // idle and of all time; 0 for the first sample.
  double CPUPercentSince(uint64_t idle, uint64_t total);

  uint64_t previous_idle_ = 0;
  uint64_t previous_total_ = 0;
};

}  // namespace loom::corvane::platformlink
