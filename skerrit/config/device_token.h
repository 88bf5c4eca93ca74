#pragma once

#include <mutex>
#include <string>

#include "base/core/result.h"
#include "skerrit/config/config.h"

namespace loom::skerrit::config {

// `server.token`, the one setting that changes while the node runs. Thread-safe.
class DeviceToken {
 public:
  // A new token is saved to `path` together with `config`, which must outlive this object.
  DeviceToken(const Config& config, std::string path)
      : config_(config), path_(std::move(path)), token_(config.server.token) {}

  bool empty() const;
  // The value of the "Authorization" header.
  std::string Bearer() const;

  // The new token is in use even when it could not be saved.
  Result<void> Replace(std::string token);
  // Leaves the file as it is.
  void Forget();

 private:
  const Config& config_;
  const std::string path_;
  mutable std::mutex mutex_;
  std::string token_;
};

}  // namespace loom::skerrit::config
