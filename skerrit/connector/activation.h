#pragma once

#include <string>

#include "base/core/context.h"
#include "base/core/result.h"
#include "protocol/edge_message.h"
#include "skerrit/config/config.h"

namespace loom::skerrit::connector {

struct Activation {
  std::string token;
  std::string project_id;
};
JSON_FIELDS(Activation, token, project_id);

// Exchanges an activation code for a device token. The device's previous token stops working.
Result<Activation> Activate(const Context& ctx, const config::ServerConfig& server,
                            const protocol::ActivateRequest& request);

}  // namespace loom::skerrit::connector
