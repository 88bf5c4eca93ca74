/*
 * Declares the HTTP side of flow definitions and instances. BindRoutes registers the private
 * handlers, which work through the engine, except that drafting a definition goes to the
 * generator. Nothing is kept between requests.
 */
#pragma once

#include "corvane/flow/engine.h"
#include "corvane/flow/generator.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// The engine's flow definitions, and the verified project's instances of them.
class FlowHandler {
 public:
  FlowHandler(const flow::Engine& engine, const flow::Generator& generator)
      : engine_(engine), generator_(generator) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> SaveFlow(Request& request);
  Result<Reply> ListFlows(Request& request);
  Result<Reply> GetFlow(Request& request);
  Result<Reply> ActivateFlow(Request& request);
  Result<Reply> DeactivateFlow(Request& request);
  Result<Reply> GenerateFlowYAML(Request& request);
  Result<Reply> StartInstance(Request& request);
  Result<Reply> ListInstances(Request& request);
  Result<Reply> GetInstance(Request& request);
  Result<Reply> AdvanceInstance(Request& request);

  // Borrowed from the caller of the constructor, so both must live as long as this handler and its
  // routes.
  const flow::Engine& engine_;
  const flow::Generator& generator_;
};

}  // namespace loom::corvane::handler
