/*
 * Holds the queue's configuration, runner, engine and operations as one phase; dispatching waits
 * for Start().
 */
#pragma once

#include "corvane/app/wiring/core.h"
#include "corvane/handler/agentruntime/agent_handler.h"

namespace loom::corvane::wiring {

struct AgentOrg;
struct ModelAccess;

// The queue of agent tasks and its dispatcher.
struct TaskQueue final : Phase {
  TaskQueue(Core& core, ModelAccess& models, AgentOrg& org);

  void BindRoutes(const handler::RouteGroups& groups) override { agent_handler.BindRoutes(groups); }
  void Start() override;

  // First, because kestrix and engine read it while they are built, and const, so that it cannot
  // drift from what they were given.
  const agent::EngineConfig config;
  const agent::TaskJournal journal;
  agent::KestrixRunner kestrix;
  const agent::TaskExecutor executor;
  // Declared after executor, so it is destroyed before the executor that it uses.
  agent::Engine engine;
  const agent::TaskOperations operations;
  handler::AgentHandler agent_handler{operations, journal};
};

}  // namespace loom::corvane::wiring
