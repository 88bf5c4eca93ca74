#pragma once

#include "corvane/autoops/project_rows.h"
#include "corvane/autoops/tasks/project_manager.h"
#include "corvane/autoops/tasks/resume_assessor.h"
#include "corvane/handler/handler.h"
#include "corvane/llm/router.h"

namespace loom::corvane::handler {

// A project's auto-ops tasks, and the models that they may name.
class AutoOpsTaskHandler {
 public:
  AutoOpsTaskHandler(db::Database db, const autoops::ProjectManager& projects,
                     const autoops::ResumeAssessor& resumer, const llm::Router& router)
      : db_(std::move(db)), projects_(projects), resumer_(resumer), router_(router) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> CreateTask(Request& request);
  Result<Reply> ListTasks(Request& request);
  Result<Reply> UpdateTask(Request& request);
  Result<Reply> DeleteTask(Request& request);
  Result<Reply> ResumeTask(Request& request);
  Result<Reply> ListModels(Request& request);

  // A change and its audit rows are written even if the client leaves in between.
  Result<autoops::ProjectRows> RowsOf(const Request& request) const;

  const db::Database db_;
  const autoops::ProjectManager& projects_;
  const autoops::ResumeAssessor& resumer_;
  const llm::Router& router_;
};

}  // namespace loom::corvane::handler
