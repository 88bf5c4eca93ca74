#include "corvane/repository/deep_research.h"

#include "corvane/repository/business_id.h"

namespace loom::corvane::repository {

using model::DeepResearchSource;
using model::DeepResearchTask;
using model::ResearchStatus;

Result<void> DeepResearchRepository::CreateTask(const Context& ctx, DeepResearchTask& task) const {
  EnsureID(task.task_id);
  return db_.Create(ctx, task);
}

Result<DeepResearchTask> DeepResearchRepository::GetTask(const Context& ctx,
                                                         std::string_view task_id) const {
  return db_.From<DeepResearchTask>(ctx).Where("task_id = ?", task_id).First();
}

Result<db::Paged<DeepResearchTask>> DeepResearchRepository::ListTasks(const Context& ctx,
                                                                      std::string_view project_id,
                                                                      int64_t page,
                                                                      int64_t per_page) const {
  return db_.From<DeepResearchTask>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at DESC, id DESC")
      .FindPage(page, per_page);
}

Result<void> DeepResearchRepository::UpdateTask(const Context& ctx, std::string_view task_id,
                                                const db::Assignments& changes) const {
  TRY(db_.From<DeepResearchTask>(ctx).Where("task_id = ?", task_id).Update(changes));
  return {};
}

Result<std::vector<DeepResearchTask>> DeepResearchRepository::ListInterrupted(
    const Context& ctx) const {
  return db_.From<DeepResearchTask>(ctx)
      .Where("status IN (?, ?, ?)", ResearchStatus::kDecomposing, ResearchStatus::kResearching,
             ResearchStatus::kSummarizing)
      .Find();
}

Result<std::vector<DeepResearchSource>> DeepResearchRepository::ListSources(
    const Context& ctx, std::string_view task_id) const {
  return db_.From<DeepResearchSource>(ctx)
      .Where("task_id = ?", task_id)
      .Order("sub_no, source_type, id")
      .Find();
}

Result<model::AIReport> DeepResearchRepository::GetReport(const Context& ctx,
                                                          uint64_t report_id) const {
  return db_.From<model::AIReport>(ctx).WhereID(report_id).First();
}

}  // namespace loom::corvane::repository
