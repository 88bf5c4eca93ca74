#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/autoops/accounting/billing.h"
#include "corvane/autoops/accounting/direct_call_billing.h"
#include "corvane/handler/llm/llm_handler.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/llm/embedding/embedding_usage.h"
#include "corvane/llm/gateway.h"
#include "corvane/llm/router.h"
#include "corvane/llm/tool_registry.h"

namespace loom::corvane::wiring {

// The models and the tools that they may call. Billing is built here too, so that no feature can
// reach a model before its calls are billed.
struct ModelAccess final : Phase {
  explicit ModelAccess(Core& core);
  void BindRoutes(const handler::RouteGroups& groups) override { llm_handler.BindRoutes(groups); }
  void Start() override { router.Start(); }

  llm::Router router;
  autoops::Billing billing;
  autoops::DirectCallBilling direct_billing{billing};
  llm::Gateway gateway{router, direct_billing};
  llm::ToolRegistry tool_registry;
  llm::EmbeddingUsage embedding_usage;
  llm::EmbeddingRouter embeddings;
  handler::LLMHandler llm_handler{gateway, tool_registry};
};

}  // namespace loom::corvane::wiring
