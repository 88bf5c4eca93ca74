#pragma once

#include <string>
#include <string_view>

#include "corvane/connector/inbound/inbound.h"

namespace loom::corvane::connector {

// Decrypts, verifies and reads the event callbacks of one Feishu application. Immutable.
class FeishuCallbacks {
 public:
  FeishuCallbacks(std::string connector_id, const Json& config);

  Result<ParsedWebhook> Parse(std::string_view body, Time now) const;

 private:
  Result<void> VerifyToken(std::string_view token) const;

  const std::string connector_id_;
  const std::string verification_token_;
  const std::string encrypt_key_;  // Empty when the callbacks arrive in the clear.
};

}  // namespace loom::corvane::connector
