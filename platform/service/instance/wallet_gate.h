#pragma once

#include "base/core/context.h"
#include "base/core/result.h"

namespace loom::platform::service {

// Keeps a project paused while the wallet that paused it cannot pay. The wiring supplies it.
class WalletGate {
 public:
  // Refuses with the wallet's code 2008 to set going again a project that its owner's wallet
  // paused, while that wallet is empty or has not been recharged since.
  virtual Result<void> RequireWalletPays(const Context& ctx, uint64_t project_id) const = 0;

 protected:
  ~WalletGate() = default;
};

}  // namespace loom::platform::service
