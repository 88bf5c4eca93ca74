/*
 * Holds the records for a project's machines and their health samples, with the texts that their
 * status columns use. The two are tied by id alone: a heartbeat carries its instance's id and
 * repeats the project's.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::platform::model {

// The default of the ssh_port column. An Instance built in memory starts with 0 instead.
inline constexpr int64_t kDefaultSSHPort = 22;
inline constexpr int64_t kDefaultCorvanePort = 8090;

// Stored as text, so changing a value here leaves existing rows with the old one.
struct Provider {
  static constexpr auto kManual = "manual";
  static constexpr auto kTencentCloud = "tencentcloud";
  static constexpr auto kLinode = "linode";
};

// The status column is 16 characters wide; the longest value here, "terminated", takes 10. A row's
// default is kPending.
struct InstanceStatus {
  static constexpr auto kPending = "pending";
  static constexpr auto kCreating = "creating";
  static constexpr auto kRunning = "running";
  static constexpr auto kStarting = "starting";
  static constexpr auto kStopping = "stopping";
  static constexpr auto kRebooting = "rebooting";
  static constexpr auto kStopped = "stopped";
  static constexpr auto kTerminated = "terminated";
  static constexpr auto kFailed = "failed";
};

// A machine that runs a project's engine. The project's newest row is the current one.
struct Instance {
  uint64_t id = 0;
  uint64_t project_id = 0;
  std::string provider;  // A Provider.
  std::string cloud_id;
  std::string ip;
  std::string inner_ip;
  int64_t ssh_port = 0;
  std::string spec;
  std::string instance_type;
  std::string status;  // An InstanceStatus.
  std::string region;
  std::string zone;
  std::string image_id;
  std::string vpc_id;
  std::string subnet_id;
  std::string security_group_ids;
  std::string password_enc;
  std::string hmac_secret_enc;
  int64_t corvane_port = 0;
  // Empty while no time is recorded, which keeps that case apart from a real time.
  std::optional<Time> provisioned_at;
  Time last_synced_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<Instance>& Table();
};

struct Health {
  static constexpr auto kHealthy = "healthy";
  static constexpr auto kDegraded = "degraded";
  static constexpr auto kDown = "down";
  static constexpr auto kUnknown = "unknown";
};

// One sample of an instance's health.
struct InstanceHeartbeat {
  uint64_t id = 0;
  uint64_t instance_id = 0;
  // Held here as well, and indexed, so a project's samples can be found without going through its
  // instances.
  uint64_t project_id = 0;
  std::string status;  // A Health.
  double cpu_percent = 0;
  double mem_percent = 0;
  double disk_percent = 0;
  int64_t latency_ms = 0;
  // The sample's own time, apart from the row's created_at; this is the one with an index.
  Time reported_at;
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<InstanceHeartbeat>& Table();
};

}  // namespace loom::platform::model
