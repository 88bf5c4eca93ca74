#pragma once

namespace loom::corvane::llm {
class Gateway;
class ToolRegistry;
}  // namespace loom::corvane::llm

namespace loom::corvane::agent {

class Arbitrator;
class ConfigLoader;
class ConnectorToolSource;
class ResourceGovernor;
class TrustManager;

// What every agent run works with.
struct RunServices {
  llm::Gateway& llm;
  const llm::ToolRegistry& tools;
  const ConfigLoader& configs;
  ResourceGovernor& governor;
  TrustManager& trust;
  const Arbitrator& arbitrator;
  ConnectorToolSource* connector_tools = nullptr;  // Optional.
};

}  // namespace loom::corvane::agent
