#pragma once

#include <utility>

#include "base/core/clock.h"
#include "base/db/database.h"
#include "platform/config/config.h"
#include "platform/secrets/encryptor.h"
#include "platform/service/auth/auth_service.h"
#include "platform/service/credentials/credential_store.h"
#include "platform/ws/hub.h"

namespace loom::platform::app {

// The long-lived components below the handlers. Each is built from those above it, and is
// destroyed before them.
struct Services {
  const config::Config& config;
  Clock& clock;
  const db::Database db;
  const secrets::Encryptor encryptor;

  ws::Hub hub{};
  service::AuthService auth{db, config.jwt, clock};
  service::HMACCredentialStore credentials{db, encryptor};
};

}  // namespace loom::platform::app
