#pragma once

#include <map>
#include <memory>

#include "platform/cloud/provider.h"
#include "platform/config/config.h"

namespace loom::platform::cloud {

struct ApiUrls {
  std::string tencent = "https://cvm.tencentcloudapi.com";
  std::string linode = "https://api.linode.com/v4";
};

// The providers by name: "manual" and the clouds that have credentials. Thread-safe.
class Registry {
 public:
  // The machine sizes that may be ordered, by the name of each cloud.
  using Offers = std::map<std::string, std::vector<std::string>, std::less<>>;

  Registry(const config::Config& config, const ApiUrls& urls, Clock& clock);

  // Refuses a name that is not configured with code 1000.
  Result<const CloudProvider*> Find(std::string_view name) const;
  std::string_view DefaultName() const;

  const Offers& offers() const { return offers_; }
  bool Allows(std::string_view provider, std::string_view spec) const;

 private:
  void AddCloud(std::unique_ptr<CloudProvider> provider, std::vector<std::string> instance_types);

  std::vector<std::unique_ptr<CloudProvider>> providers_;
  Offers offers_;
};

}  // namespace loom::platform::cloud
