#pragma once

#include <functional>
#include <map>
#include <memory>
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

  // Replaces an earlier builder of that provider.
  void Add(std::string provider, Builder builder);

  // In ascending order.
  std::vector<std::string> Providers() const;

  // Gives null for an unknown provider. Names match exactly.
  Result<InstancePtr> BuildInstance(std::string_view provider, const std::string& connector_id,
                                    Json config) const;

 private:
  std::map<std::string, Builder, std::less<>> builders_;
};

// A connector id is its provider's name, optionally followed by a hyphen and a suffix.
std::string ProviderFromConnectorID(std::string_view connector_id);

}  // namespace loom::corvane::connector
