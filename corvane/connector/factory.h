#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/connector/instance.h"

namespace loom::corvane::connector {

using InstancePtr = std::shared_ptr<ConnectorInstance>;

// Turns a provider's name and a decrypted configuration into a live connector, which may take the
// configuration's texts rather than copy them. It is filled at start-up; from then on it is only
// read, from any thread.
class Factory {
 public:
  using Builder = std::function<Result<InstancePtr>(const std::string& connector_id, Json config)>;

  // Replaces an earlier builder of that provider. `settings` are the members of a configuration
  // that the builder reads, and all that it is given of it.
  void Add(std::string provider, std::span<const std::string_view> settings, Builder builder);

  // In ascending order.
  std::vector<std::string> Providers() const;
  // The members of a configuration that the provider's builder reads; none for an unknown one.
  std::span<const std::string> Settings(std::string_view provider) const;

  // Gives null for an unknown provider. Names match exactly.
  Result<InstancePtr> BuildInstance(std::string_view provider, const std::string& connector_id,
                                    Json config) const;

 private:
  struct Provider {
    std::vector<std::string> settings;
    Builder builder;
  };
  std::map<std::string, Provider, std::less<>> builders_;
};

// A connector id is its provider's name, optionally followed by a hyphen and a suffix.
std::string ProviderFromConnectorID(std::string_view connector_id);

}  // namespace loom::corvane::connector
