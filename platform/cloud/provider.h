#pragma once

#include <string>

#include "base/core/clock.h"
#include "base/core/result.h"

namespace loom::platform::cloud {

inline constexpr Duration kCallTimeout = 30s;

// An empty text means the provider's default, where it has one.
struct CreateInstanceRequest {
  std::string region;
  std::string zone;
  std::string spec;
  std::string image_id;
  std::string name;
  std::string password;
  std::string subnet_id;
};

struct Machine {
  std::string cloud_id;
  std::string region;
};

struct Addresses {
  std::string ip;
  std::string inner_ip;
};

struct CreateInstanceResult {
  Machine machine;
  std::string zone;
  std::string spec;
};

enum class Action { kStart, kStop, kReboot, kTerminate };

// Where servers come from. Implementations are thread-safe, retry nothing and log nothing.
class CloudProvider {
 public:
  virtual ~CloudProvider() = default;

  // A model::Provider.
  virtual std::string_view ProviderName() const = 0;
  virtual Result<CreateInstanceResult> CreateInstance(
      const Context& ctx, const CreateInstanceRequest& request) const = 0;
  // Waits until the machine runs and has a public address.
  virtual Result<Addresses> WaitForInstanceReady(const Context& ctx, const Machine& machine,
                                                 Duration limit) const = 0;
  // The cloud's own word for the machine's state.
  virtual Result<std::string> GetInstanceStatus(const Context& ctx,
                                                const Machine& machine) const = 0;
  // Succeeds once the cloud has accepted the action.
  virtual Result<void> Perform(const Context& ctx, Action action, const Machine& machine) const = 0;
};

// The model::InstanceStatus that a provider's state stands for; empty when there is none.
std::string_view MapProviderStatus(std::string_view provider, std::string_view state);

// Calls `look` every few seconds until it gives a public address, passing over its failures. Fails
// with `too_late` after `limit`.
Result<Addresses> AwaitPublicAddress(const Context& ctx, Clock& clock, Duration limit,
                                     const std::function<Result<Addresses>()>& look,
                                     const Error& too_late);

}  // namespace loom::platform::cloud
