#pragma once

#include "corvane/handler/handler.h"
#include "corvane/repository/deep_research.h"
#include "corvane/service/research/deep_research_service.h"

namespace loom::corvane::handler {

// /api/v1/research/tasks: a project's research tasks, which clients poll.
class DeepResearchHandler {
 public:
  DeepResearchHandler(db::Database db, research::DeepResearchService& service)
      : tasks_(std::move(db)), service_(service) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateTask(Request& request);
  Result<Reply> List(Request& request);
  Result<Reply> Get(Request& request);
  Result<Reply> GetReport(Request& request);
  Result<Reply> ConvertToTask(Request& request);
  Result<Reply> Cancel(Request& request);

  // The task that the path names, provided that it is the verified project's.
  Result<model::DeepResearchTask> NamedTask(const Request& request) const;

  const repository::DeepResearchRepository tasks_;
  research::DeepResearchService& service_;
};

}  // namespace loom::corvane::handler
