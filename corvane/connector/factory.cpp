#include "corvane/connector/factory.h"

namespace loom::corvane::connector {

void Factory::Add(std::string provider, Builder builder) {
  builders_.insert_or_assign(std::move(provider), std::move(builder));
}

std::vector<std::string> Factory::Providers() const {
  std::vector<std::string> names;
  for (const auto& [name, builder] : builders_) names.push_back(name);
  return names;
}

Result<InstancePtr> Factory::BuildInstance(std::string_view provider,
                                           const std::string& connector_id, Json config) const {
  const auto found = builders_.find(provider);
  if (found == builders_.end()) return InstancePtr();
  return found->second(connector_id, std::move(config));
}

std::string ProviderFromConnectorID(std::string_view connector_id) {
  return std::string(connector_id.substr(0, connector_id.find('-')));
}

}  // namespace loom::corvane::connector
