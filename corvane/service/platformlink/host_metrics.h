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

// Samples the load of the machine. For one thread.
class HostMetrics {
 public:
  ResourceMetrics Collect();

 private:
  double SampleCPUPercent();

  uint64_t previous_idle_ = 0;
  uint64_t previous_total_ = 0;
};

}  // namespace loom::corvane::platformlink
