#pragma once

#include "corvane/agent/runtime/queue/task_operations.h"
#include "corvane/handler/handler.h"

namespace loom::corvane::handler {

// /api/v1/agent: the verified project's share of the task queue.
class AgentHandler {
 public:
  AgentHandler(const agent::TaskOperations& tasks, const agent::TaskJournal& journal)
      : tasks_(tasks), journal_(journal) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateTask(Request& request);
  Result<Reply> ListTasks(Request& request);
  Result<Reply> GetTask(Request& request);
  Result<Reply> PauseTask(Request& request);
  Result<Reply> ResumeTask(Request& request);
  Result<Reply> ModifyTask(Request& request);
  Result<Reply> InjectInfo(Request& request);
  Result<Reply> ApproveTask(Request& request);
  Result<Reply> RejectTask(Request& request);
  Result<Reply> GetTaskLogs(Request& request);
  Result<Reply> Decompose(Request& request);

  // The task of the path, provided that it is the verified project's.
  Result<std::string> OwnTaskID(const Request& request) const;

  const agent::TaskOperations& tasks_;
  const agent::TaskJournal& journal_;
};

}  // namespace loom::corvane::handler
