#include "corvane/agent/runtime/configs/config_xml.h"

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "base/xml/reader.h"
#include "corvane/agent/runtime/configs/config_loader.h"
#include "corvane/model/agent_run_mode.h"

namespace loom::corvane::agent {
namespace {

constexpr auto kRoot = "agent-config";
constexpr size_t kMaxTextBytes = size_t{64} << 20;

// One "agent" element as it is written.
struct AgentElement {
  std::string name;
  std::string role;
  std::string auto_start;
  std::string enabled;
  std::string run_mode;
  std::string schedule;
  std::string max_tokens;
  std::string system_prompt;
  std::vector<std::string> triggers;
  std::vector<std::string> tools;
};

class AgentCollector final : public xml::Handler {
 public:
  void OnStart(const xml::Tag& tag) override {
    if (path_.empty()) root = tag.name();
    path_.append("/").append(tag.name());
    const auto attribute = [&](std::string_view name) { return std::string(tag.Attribute(name)); };
    if (At("")) {
      agents.push_back({.name = attribute("name"),
                        .role = attribute("role"),
                        .auto_start = attribute("auto_start"),
                        .enabled = attribute("enabled")});
    } else if (At("/event-triggers/trigger")) {
      agents.back().triggers.emplace_back();
    } else if (At("/context")) {
      agents.back().max_tokens = attribute("max-tokens");
    } else if (At("/tools/tool")) {
      agents.back().tools.push_back(attribute("name"));
    } else if (std::string* target = TextTarget()) {
      target->clear();
    }
  }

  void OnEnd(std::string_view) override { path_.resize(path_.rfind('/')); }

  void OnText(std::string_view text) override {
    text_bytes_ += text.size();
    if (std::string* target = TextTarget()) target->append(text);
  }

  size_t held_bytes() const override { return text_bytes_; }

  std::string root;
  std::vector<AgentElement> agents;

 private:
  bool At(std::string_view below_agent) const {
    constexpr std::string_view kAgent = "/agent-config/agent";
    return path_.starts_with(kAgent) &&
           std::string_view(path_).substr(kAgent.size()) == below_agent;
  }

  std::string* TextTarget() {
    if (At("/run-mode")) return &agents.back().run_mode;
    if (At("/schedule")) return &agents.back().schedule;
    if (At("/event-triggers/trigger")) return &agents.back().triggers.back();
    if (At("/context/system-prompt")) return &agents.back().system_prompt;
    return nullptr;
  }

  std::string path_;
  size_t text_bytes_ = 0;
};

Result<model::AgentConfig> ToConfig(const AgentElement& agent) {
  const auto auto_start = ParseBool(FirstNonEmpty({Trim(agent.auto_start), "false"}));
  if (!auto_start) return Errorf("auto_start is not a boolean: {}", Quote(agent.auto_start));
  const auto max_tokens = ParseInt(FirstNonEmpty({Trim(agent.max_tokens), "0"}));
  if (!max_tokens) return Errorf("max-tokens is not an integer: {}", Quote(agent.max_tokens));
  return model::AgentConfig{
      .agent_name = agent.name,
      .role = agent.role,
      .run_mode = FirstNonEmpty({agent.run_mode, model::AgentRunMode::kForeground}),
      .cron_expr = agent.schedule,
      .event_triggers = json::Encode(agent.triggers),
      .system_prompt = agent.system_prompt,
      .tools = json::Encode(agent.tools),
      .max_token_limit = TokenLimitOrDefault(*max_tokens),
      .auto_start = *auto_start,
      .enabled = !IsOneOf(agent.enabled, {"false", "0"}),
  };
}

}  // namespace

Result<std::vector<model::AgentConfig>> ParseConfigXml(std::string_view document) {
  AgentCollector collector;
  TRY(xml::Read(document, collector, kMaxTextBytes));
  if (collector.root != kRoot) {
    return Errorf("expected element type <{}> but have <{}>", kRoot, collector.root);
  }
  std::vector<model::AgentConfig> configs;
  for (const AgentElement& agent : collector.agents) configs.push_back(TRY(ToConfig(agent)));
  return configs;
}

}  // namespace loom::corvane::agent
