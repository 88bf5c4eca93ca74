#pragma once

#include <cstdint>
#include <string>

#include "base/core/duration.h"
#include "base/json/json.h"

namespace loom::protocol {

struct HeartbeatStatus {
  static constexpr auto kOk = "ok";
  static constexpr auto kDegraded = "degraded";
};

struct DatabaseStatus {
  static constexpr auto kOk = "ok";
  static constexpr auto kDown = "down";
};

// To the nearest second, halves up: "0s", "1m5s", "1h0m0s".
inline std::string FormatUptime(Duration uptime) {
  return FormatDuration(std::chrono::floor<std::chrono::seconds>(uptime + 500ms));
}

// What an engine tells the platform about itself at every beat.
struct HeartbeatPayload {
  std::string project_id;
  std::string status;     // A HeartbeatStatus.
  int64_t timestamp = 0;  // Unix milliseconds.
  std::string version;
  std::string uptime;     // See FormatUptime.
  std::string db_status;  // A DatabaseStatus.
  int64_t ws_conns = 0;
  int64_t pending_tasks = 0;
  int64_t running_tasks = 0;
  double cpu_percent = 0;
  double mem_percent = 0;
  double disk_percent = 0;
  int64_t threads = 0;
};
JSON_FIELDS(HeartbeatPayload, project_id, status, timestamp, version, uptime, db_status, ws_conns,
            pending_tasks, running_tasks, cpu_percent, mem_percent, disk_percent,
            JSON_KEY(threads, "goroutines"));

}  // namespace loom::protocol
