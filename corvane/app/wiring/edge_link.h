#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/edge/edge_handler.h"
#include "corvane/handler/edge/edge_node_handler.h"

namespace loom::corvane::wiring {

// The engine's side of the edge nodes. A multi-project host has it too, but admits no node.
struct EdgeLink final : Phase {
  explicit EdgeLink(Core& core);
  void BindRoutes(const handler::RouteGroups& groups) override;
  void Start() override;

  const bool multi_project;
  edge::Credentials credentials;
  edge::Activation activation;
  edge::Hub hub;
  edge::UploadDirectory uploads;
  edge::DocumentReceiver documents;
  handler::EdgeNodeHandler node_handler;
  handler::EdgeHandler status_handler;
};

}  // namespace loom::corvane::wiring
