/*
 * Lets hand-entered servers pass through the same interface as cloud machines: creating and
 * waiting fail, while status and actions succeed without contacting anything.
 */
#pragma once

#include "platform/cloud/provider.h"
#include "platform/model/instance.h"

namespace loom::platform::cloud {

// Stands for servers that were entered by hand, over which the platform has no power.
class ManualProvider final : public CloudProvider {
 public:
  std::string_view ProviderName() const override { return model::Provider::kManual; }

  Result<CreateInstanceResult> CreateInstance(const Context&,
                                              const CreateInstanceRequest&) const override {
    return Errorf("manual provider 不支持自动创建实例，请手动录入服务器 IP");
  }
  Result<Addresses> WaitForInstanceReady(const Context&, const Machine&, Duration) const override {
    return Errorf("manual provider 不支持等待实例就绪");
  }
  Result<std::string> GetInstanceStatus(const Context&, const Machine&) const override {
    // A fixed answer, not a measurement. `MapProviderStatus` has no entry for this provider and
    // gives an empty status for it.
    return "running";
  }
  // Success here means no more than that nothing was refused; the server is left as it was.
  Result<void> Perform(const Context&, Action, const Machine&) const override { return {}; }
};

}  // namespace loom::platform::cloud
