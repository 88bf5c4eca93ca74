/*
 * Joins the knowledge-base components, the guided advisor and their two handlers into one start-up
 * phase; the maintenance worker runs from Start(), not from the constructor.
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/guided/guided_chat_handler.h"
#include "corvane/handler/knowledge/knowledge_handler.h"
#include "corvane/service/knowledge/maintenance.h"

namespace loom::corvane::wiring {

struct ModelAccess;

// The knowledge bases, and the advisor that draws on them.
struct Knowledge final : Phase {
  Knowledge(Core& core, ModelAccess& models);
  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override { maintenance.Start(); }

  knowledge::KnowledgePipeline pipeline;
  knowledge::KnowledgeSearch search;
  knowledge::KBMaintenanceWorker maintenance;
  guided::CaseLibrary cases;
  guided::GuidedChatService advisor;
  // Takes pipeline and search, so both must stay declared above it: members are built in
  // declaration order.
  handler::KnowledgeHandler knowledge_handler{pipeline, search};
  handler::GuidedChatHandler guided_handler{advisor, cases};
};

}  // namespace loom::corvane::wiring
