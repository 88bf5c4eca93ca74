#pragma once

#include <vector>

#include "base/core/result.h"
#include "corvane/model/agent_config.h"

namespace loom::corvane::agent {

// Reads configurations, without identity or project, from a document like this one. Everything
// below the root is optional, and what is not shown is ignored.
//
//   <agent-config>
//     <agent name="小王" role="运维" auto_start="true" enabled="true">
//       <run-mode>cron</run-mode>
//       <schedule>0 9 * * *</schedule>
//       <event-triggers><trigger>message.*</trigger></event-triggers>
//       <context max-tokens="100000"><system-prompt>你是运维。</system-prompt></context>
//       <tools><tool name="file_read"/></tools>
//     </agent>
//   </agent-config>
Result<std::vector<model::AgentConfig>> ParseConfigXml(std::string_view document);

}  // namespace loom::corvane::agent
