#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log/log.h"
#include "base/os/descriptor_limit.h"

namespace loom::log {

struct Settings {
  std::string level;        // See ParseLevel.
  std::string file;         // Empty for the console only.
  int64_t max_size = 0;     // Of the file, in megabytes; 0 means 100.
  int64_t max_backups = 0;  // Rotated files to keep; 0 for all.
  int64_t max_age = 0;      // Of rotated files, in days; 0 for any.
  bool compress = false;
};

// A level's name in any letter case, or "disabled". Anything else means info.
Level ParseLevel(std::string_view name);

// Installs a logger that writes JSON lines to the rotating file and the same records, for people,
// to standard output. It never fails: a record that the file refuses is reported on standard error
// instead, and the next one tries again.
//
// A program that does not call this logs to standard output, from debug level up.
void Init(const Settings& settings);

// Records at a program's start what os::RaiseDescriptorLimit left: the limit the program runs
// with, the one it was started with, and why it kept that one where it could not raise it.
void LogDescriptorLimit(const os::DescriptorLimits& limits, Caller caller = Caller::current());

}  // namespace loom::log
