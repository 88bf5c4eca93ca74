#include "skerrit/config/device_token.h"

#include "skerrit/config/config_file.h"

namespace loom::skerrit::config {

bool DeviceToken::empty() const {
  const std::lock_guard lock(mutex_);
  return token_.empty();
}

std::string DeviceToken::Bearer() const {
  const std::lock_guard lock(mutex_);
  return "Bearer " + token_;
}

Result<void> DeviceToken::Replace(std::string token) {
  const std::lock_guard lock(mutex_);
  token_ = std::move(token);
  Config saved = config_;
  saved.server.token = token_;
  return Save(saved, path_);
}

void DeviceToken::Forget() {
  const std::lock_guard lock(mutex_);
  token_.clear();
}

}  // namespace loom::skerrit::config
