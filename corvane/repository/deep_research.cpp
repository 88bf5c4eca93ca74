/*
 * Reads and writes research tasks, their sources and their reports through db_, handing a database
 * error to the caller as a failed Result. Both task listings start from NewestOf, so that a page
 * of whole tasks and the same page of ids line up. ListedBases is the one method that sends SQL of
 * its own, and so tests deleted_at itself.
 */
#include "corvane/repository/deep_research.h"

#include "corvane/repository/business_id.h"

namespace loom::corvane::repository {

using model::DeepResearchSource;
using model::DeepResearchTask;
using model::ResearchStatus;

Result<void> DeepResearchRepository::CreateTask(const Context& ctx, DeepResearchTask& task) const {
  // The id has to be there before the insert. As the task is the caller's own object, the caller
  // can read the new id from it afterwards.
  EnsureID(task.task_id);
  return db_.Create(ctx, task);
}

Result<DeepResearchTask> DeepResearchRepository::GetTask(const Context& ctx,
                                                         std::string_view task_id) const {
  return db_.From<DeepResearchTask>(ctx).Where("task_id = ?", task_id).First();
}

db::Query<DeepResearchTask> DeepResearchRepository::NewestOf(const Context& ctx,
                                                             std::string_view project_id) const {
  // Tasks made at the same moment are ordered by id. Without that their order could differ from
  // query to query, and a task could show up on two pages or on none.
  return db_.From<DeepResearchTask>(ctx)
      .Where("project_id = ?", project_id)
      .Order("created_at DESC, id DESC");
}

Result<db::Paged<DeepResearchTask>> DeepResearchRepository::ListTasks(const Context& ctx,
                                                                      std::string_view project_id,
                                                                      int64_t page,
                                                                      int64_t per_page) const {
  return NewestOf(ctx, project_id).FindPage(page, per_page);
}

Result<db::Paged<std::string>> DeepResearchRepository::ListTaskIDs(const Context& ctx,
                                                                   std::string_view project_id,
                                                                   int64_t page,
                                                                   int64_t per_page) const {
  return NewestOf(ctx, project_id).PluckPage<std::string>("task_id", page, per_page);
}

Result<void> DeepResearchRepository::UpdateTask(const Context& ctx, std::string_view task_id,
                                                const db::Assignments& changes) const {
  // A failure is passed on; what Update yields otherwise is dropped, so the caller is not told
  // whether a row matched.
  TRY(db_.From<DeepResearchTask>(ctx).Where("task_id = ?", task_id).Update(changes));
  return {};
}

Result<std::optional<std::vector<std::string>>> DeepResearchRepository::ListedBases(
    const Context& ctx, std::string_view task_id) const {
  // A long list stays in the database: only the bases that it names come back.
  const auto listed = TRY(db_.Scan<int64_t>(
      ctx,
      "SELECT CASE WHEN jsonb_typeof(kb_ids) = 'array' THEN jsonb_array_length(kb_ids) ELSE 0 END"
      " FROM deep_research_tasks WHERE task_id = ? AND deleted_at IS NULL",
      task_id));
  // No row means that the task is absent or soft-deleted, 0 that kb_ids is null, empty or no
  // array. Both give nullopt, unlike the empty vector that the query below can give: there the
  // list has entries, but none names a live base.
  if (listed.empty() || listed.front() == 0) return std::nullopt;
  // IN gives a base once however often it is listed. With kb_ids of a, a and x, and only a among
  // the live bases, the first query gives 3 and this one gives a alone.
  return TRY(db_.Scan<std::string>(
      ctx,
      "SELECT b.kb_id FROM knowledge_bases b WHERE b.deleted_at IS NULL AND b.kb_id IN ("
      "SELECT jsonb_array_elements_text(t.kb_ids) FROM deep_research_tasks t"
      " WHERE t.task_id = ? AND t.deleted_at IS NULL AND jsonb_typeof(t.kb_ids) = 'array')"
      " ORDER BY b.kb_id",
      task_id));
}

Result<std::vector<DeepResearchTask>> DeepResearchRepository::ListInterrupted(
    const Context& ctx) const {
  // No order is asked for, so a caller cannot rely on one.
  return db_.From<DeepResearchTask>(ctx)
      .Where("status IN (?, ?, ?)", ResearchStatus::kDecomposing, ResearchStatus::kResearching,
             ResearchStatus::kSummarizing)
      .Find();
}

Result<std::vector<DeepResearchSource>> DeepResearchRepository::ListSources(
    const Context& ctx, std::string_view task_id) const {
  // The id settles the order among sources of one sub_no and source_type, so that repeated reads
  // agree.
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
