#pragma once

#include <optional>
#include <string>

#include "base/core/clock.h"
#include "base/os/directory.h"
#include "skerrit/config/config.h"
#include "skerrit/store/store.h"

namespace loom::skerrit::scanner {

// Turns a file of a watched folder into a pending upload, unless its content is known already.
// The store is its only memory, so a file may be shown to it any number of times. For one thread.
class FileRecorder {
 public:
  FileRecorder(const config::ScanConfig& config, const store::Store& store, const Clock& clock)
      : config_(config), store_(store), clock_(clock) {}

  // Whatever goes wrong is logged, and concerns this file only.
  void ProcessFile(const std::string& path) const;

 private:
  // The real file behind `path`, when it may be taken.
  std::optional<os::FileInfo> Admit(const std::string& path) const;
  // A file that was renamed before its delivery must not pass for a copy of its former self.
  Result<void> ForgetVanished(std::string_view hash) const;
  // Fills in the text of `file`, or the reason why there is none, and stores its local record.
  void Enrich(model::ScanFile& file) const;
  Result<void> Record(model::ScanFile& file, bool rewritten) const;
  // The label with the longest fragment that `path` contains.
  std::string MatchDocSource(const std::string& path) const;

  const config::ScanConfig& config_;
  const store::Store& store_;
  const Clock& clock_;
};

}  // namespace loom::skerrit::scanner
