#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/edge/edge_handler.h"
#include "corvane/handler/edge/edge_node_handler.h"

namespace loom::corvane::wiring {

struct Knowledge;

// The engine's side of the edge nodes. A multi-project host has it too, but admits no node.
struct EdgeLink final : Phase {
  EdgeLink(Core& core, Knowledge& knowledge);
  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override;

  const bool multi_project;
  edge::Credentials credentials;
  edge::Activation activation;
  edge::Hub hub;
  edge::UploadDirectory uploads;
  edge::KnowledgeIntake intake;
  edge::DocumentReceiver documents;
  handler::EdgeNodeHandler node_handler;
  handler::EdgeHandler status_handler;
};

}  // namespace loom::corvane::wiring
