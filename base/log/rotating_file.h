#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/core/clock.h"
#include "base/core/result.h"

namespace loom::log {

// A file that is moved aside before it outgrows its limit: "app.log" becomes
// "app-20250102T070405.123.log", named by the time in UTC. Thread-safe.
class RotatingFile {
 public:
  struct Options {
    std::filesystem::path path;
    int64_t max_bytes = 0;
    int64_t max_backups = 0;  // 0 keeps all.
    Duration max_age{};       // 0 keeps all.
    bool compress = false;    // With gzip.
  };

  // Destruction waits for the work on old files.
  RotatingFile(Options options, Clock& clock) : options_(std::move(options)), clock_(clock) {}

  // Opens the file, and creates its directory, when that has not succeeded yet. A line is never
  // split over two files.
  Result<void> Append(std::string_view line);

 private:
  Result<void> Open();
  Result<void> Rotate();

  const Options options_;
  Clock& clock_;
  std::mutex mutex_;
  std::ofstream file_;
  int64_t size_ = 0;
  std::jthread tidier_;  // Compresses and removes old files, so that no logging thread has to.
};

}  // namespace loom::log
