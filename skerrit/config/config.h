#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/duration.h"
#include "base/log/setup.h"
#include "protocol/edge_message.h"

namespace loom::skerrit::config {

// The node's settings, a struct for each section of its TOML file. The initialisers are the
// defaults, and configs/skerrit.toml explains each key.

struct EdgeConfig {
  std::string client_id;
  std::string activation_code;
  std::string device_name = "My-PC";
  bool enable_systray = true;
  bool auto_start = false;  // Only kept in the file.
};

struct ServerConfig {
  std::string base_url;
  std::string ws_endpoint{protocol::kEdgeSocketPath};
  std::string token;  // As it was at start; DeviceToken has the current one.
  Duration heartbeat_interval = 30s;
  Duration reconnect_initial_delay = 1s;
  Duration reconnect_max_delay = 60s;
  bool insecure_skip_verify = false;
};

struct ScanConfig {
  std::vector<std::string> watch_dirs;
  std::vector<std::string> file_types = {".pdf", ".docx", ".xlsx", ".txt", ".md", ".csv"};
  Duration debounce_interval = 2s;
  int64_t max_file_size_mb = 50;
  bool enabled = true;
  std::map<std::string, std::string> doc_sources;  // Label to a fragment of a folder's path.
  int64_t max_clean_text_len = 200'000;

  // `watch_dirs` without blank entries, which would stand for the working directory.
  std::vector<std::string> WatchedFolders() const;
  bool IsAllowedType(std::string_view path) const;
  bool ExceedsMaxSize(int64_t bytes) const;
};

struct DatabaseConfig {
  std::string path = "./data/edge.db";
};

struct UploadConfig {
  int64_t concurrency = 3;
  Duration timeout = 60s;
  int64_t max_retries = 3;
};

struct LLMConfig {
  std::string local_base_url;
  std::string local_model;
  Duration timeout = 60s;
};

struct Config {
  EdgeConfig edge;
  ServerConfig server;
  ScanConfig scan;
  DatabaseConfig database;
  log::Settings log = {.level = "info",
                       .file = "./logs/skerrit.log",
                       .max_size = 50,
                       .max_backups = 5,
                       .max_age = 30,
                       .compress = true};
  UploadConfig upload;
  LLMConfig llm;
  // Not a setting: a line for each key or section of the file that no setting takes, and for each
  // setting whose value is of a doubtful type, to be warned of at start.
  std::vector<std::string> warnings;
};

// A setting that works only above zero: its value when it is, and else its default.
template <typename Section, typename T>
T PositiveOrDefault(const Section& section, T Section::* setting) {
  return section.*setting > T() ? section.*setting : Section().*setting;
}

}  // namespace loom::skerrit::config
