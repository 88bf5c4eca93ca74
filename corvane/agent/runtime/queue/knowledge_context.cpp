/*
 * Turns a task into a block of knowledge text: it filters the bases the task names, embeds one of
 * its texts and searches the remaining bases with that vector. A step that yields nothing ends the
 * lookup with an empty string, so the caller carries on without knowledge.
 */
#include "corvane/agent/runtime/queue/knowledge_context.h"

#include "base/core/text.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::agent {
namespace {

constexpr Duration kLookupLimit = 15s;
constexpr int64_t kMaxHits = 5;

}  // namespace

std::string KnowledgeContext::operator()(const Context& ctx, const model::TaskQueue& task) const {
  // The filter, the embedding and the search share this one deadline, so a slow step leaves less
  // time for the next.
  const Context bounded = ctx.WithTimeout(kLookupLimit);
  const std::vector<std::string> bases = BasesOf(bounded, task);
  if (bases.empty()) return "";
  const auto query =
      embeddings_.EmbedSingle(bounded, FirstNonEmpty({task.description, task.title}));
  if (!log::WarnIfFailed(query, "kb context: embed failed", {{"task_id", task.task_id}})) return "";
  const auto hits =
      repository::KnowledgeRepository(db_).SearchSimple(bounded, *query, bases, kMaxHits);
  if (!hits || hits->empty()) return "";

  std::string text = "相关项目知识：";
  for (const auto& hit : *hits) text += fmt::format("\n- [{}] {}", hit.doc_name, hit.content);
  return text;
}

std::vector<std::string> KnowledgeContext::BasesOf(const Context& ctx,
                                                   const model::TaskQueue& task) const {
  const auto named = json::DecodeOr<std::vector<std::string>>(task.kb_ids);
  if (named.empty()) return {};
  // COALESCE makes a NULL project_id count as empty, which marks a base as shared.
  return db_.From<model::KnowledgeBase>(ctx)
      .Where("kb_id IN ? AND COALESCE(project_id, '') IN (?, '')", named, task.project_id)
      .Pluck<std::string>("kb_id")
      .value_or(std::vector<std::string>());
}

}  // namespace loom::corvane::agent
