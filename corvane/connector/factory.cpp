/*
 * Keeps one builder per provider name, along with the configuration members it reads, and uses it
 * to create connectors.
 */
#include "corvane/connector/factory.h"

namespace loom::corvane::connector {

void Factory::Add(std::string provider, std::span<const std::string_view> settings,
                  Builder builder) {
  // The setting names are copied into strings, so the caller's views need not outlive the call.
  builders_.insert_or_assign(
      std::move(provider),
      Provider{.settings = {settings.begin(), settings.end()}, .builder = std::move(builder)});
}

std::vector<std::string> Factory::Providers() const {
  std::vector<std::string> names;
  for (const auto& [name, provider] : builders_) names.push_back(name);
  return names;
}

// The span points into the map's entry, so a later Add for the same provider invalidates it.
std::span<const std::string> Factory::Settings(std::string_view provider) const {
  const auto found = builders_.find(provider);
  if (found == builders_.end()) return {};
  return found->second.settings;
}

Result<InstancePtr> Factory::BuildInstance(std::string_view provider,
                                           const std::string& connector_id, Json config) const {
  const auto found = builders_.find(provider);
  // An unknown provider is a success holding null, so callers must test the pointer as well as the
  // result.
  if (found == builders_.end()) return InstancePtr();
  return found->second.builder(connector_id, std::move(config));
}

std::string ProviderFromConnectorID(std::string_view connector_id) {
  // The cut is at the first hyphen: "mail-eu-2" gives "mail". Without a hyphen the whole id is
  // returned.
  return std::string(connector_id.substr(0, connector_id.find('-')));
}

}  // namespace loom::corvane::connector
