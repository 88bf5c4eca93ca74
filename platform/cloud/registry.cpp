/*
 * Builds the set of usable providers from the configuration and answers questions about it. The
 * constructor fills two collections: the providers themselves, and the machine sizes that each
 * cloud may be asked for. Nothing changes them afterwards, so the lookups only read.
 */
#include "platform/cloud/registry.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "platform/cloud/linode_provider.h"
#include "platform/cloud/manual_provider.h"
#include "platform/cloud/tencent_provider.h"
#include "platform/errors/errors.h"

namespace loom::platform::cloud {

Registry::Registry(const config::Config& config, const ApiUrls& urls, Clock& clock) {
  // Added directly and not through `AddCloud`, so it has no offers, and `Allows` is false for any
  // size under its name.
  providers_.push_back(std::make_unique<ManualProvider>());
  if (const auto& tencent = config.tencent_cloud; tencent.Enabled()) {
    AddCloud(std::make_unique<TencentCloudProvider>(tencent, urls.tencent, clock),
             tencent.allowed_instance_types);
  }
  if (const auto& linode = config.linode; linode.Enabled()) {
    AddCloud(std::make_unique<LinodeProvider>(linode, urls.linode, clock),
             linode.allowed_instance_types);
  }
}

// The pointer is borrowed from the registry and valid only as long as the registry lives.
Result<const CloudProvider*> Registry::Find(std::string_view name) const {
  const auto found = std::ranges::find(providers_, name, &CloudProvider::ProviderName);
  if (found == providers_.end()) return AppErrorf(kErrInvalidRequest, "不支持的云厂商: {}", name);
  return found->get();
}

// Linode is never the default: with Linode alone enabled, this still gives the manual provider.
std::string_view Registry::DefaultName() const {
  return offers_.contains(model::Provider::kTencentCloud) ? model::Provider::kTencentCloud
                                                          : model::Provider::kManual;
}

bool Registry::Allows(std::string_view provider, std::string_view spec) const {
  const auto offer = offers_.find(provider);
  return offer != offers_.end() && IsOneOf(spec, offer->second);
}

void Registry::AddCloud(std::unique_ptr<CloudProvider> provider,
                        std::vector<std::string> instance_types) {
  log::Info("cloud provider enabled", {{"provider", provider->ProviderName()}});
  // Must come before the next line, which moves `provider` away and leaves it null.
  offers_.emplace(provider->ProviderName(), std::move(instance_types));
  providers_.push_back(std::move(provider));
}

}  // namespace loom::platform::cloud
