#include "base/log/log.h"
#include "corvane/repository/business_id.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::repository {
namespace {

using model::KnowledgeBase;

db::Query<KnowledgeBase> BaseByID(const Context& ctx, const db::Database& db,
                                  std::string_view kb_id) {
  return db.From<KnowledgeBase>(ctx).Where("kb_id = ?", kb_id);
}

Result<void> AddToCounter(const db::Query<KnowledgeBase>& base, const std::string& counter,
                          int64_t delta) {
  TRY(base.UpdateUnstamped({{counter, db::Expr("GREATEST(" + counter + " + ?, 0)", delta)}}));
  return {};
}

// How many live rows of `table` belong to the base that the enclosing statement looks at.
db::Sql LiveRows(std::string_view table) {
  return {
      fmt::format("(SELECT COUNT(*) FROM {} t WHERE t.kb_id = knowledge_bases.kb_id"
                  " AND t.deleted_at IS NULL)",
                  table)};
}

}  // namespace

Result<void> KnowledgeRepository::CreateKnowledgeBase(const Context& ctx,
                                                      KnowledgeBase& base) const {
  EnsureID(base.kb_id);
  return db_.Create(ctx, base);
}

Result<KnowledgeBase> KnowledgeRepository::GetKnowledgeBase(const Context& ctx,
                                                            std::string_view kb_id) const {
  return BaseByID(ctx, db_, kb_id).First();
}

Result<std::vector<KnowledgeBase>> KnowledgeRepository::ListKnowledgeBases(
    const Context& ctx, const KnowledgeScope& scope) const {
  return db_.From<KnowledgeBase>(ctx)
      .Where("company_id = ?", scope.company_id)
      .Where("project_id = ? OR (project_id = '' AND is_shared)", scope.project_id)
      .Order("created_at DESC, id DESC")
      .Find();
}

Result<void> KnowledgeRepository::DeleteKnowledgeBase(const Context& ctx,
                                                      std::string_view kb_id) const {
  TRY(BaseByID(ctx, db_, kb_id).Delete());
  return {};
}

Result<void> KnowledgeRepository::UpdateChunkCount(const Context& ctx, std::string_view kb_id,
                                                   int64_t delta) const {
  return AddToCounter(BaseByID(ctx, db_, kb_id), "chunk_count", delta);
}

Result<void> KnowledgeRepository::UpdateDocCount(const Context& ctx, std::string_view kb_id,
                                                 int64_t delta) const {
  return AddToCounter(BaseByID(ctx, db_, kb_id), "doc_count", delta);
}

Result<int64_t> KnowledgeRepository::ReconcileKBCounts(const Context& ctx,
                                                       std::string_view kb_id) const {
  const db::Sql documents = LiveRows("knowledge_documents");
  const db::Sql chunks = LiveRows("knowledge_chunks");
  const auto drifted =
      db_.From<KnowledgeBase>(ctx)
          .Unscoped()
          .WhereIfSet("kb_id = ?", kb_id)
          .Where("(doc_count, chunk_count) IS DISTINCT FROM (?, ?)", documents, chunks);
  const int64_t corrected =
      TRY(drifted.UpdateUnstamped({{"doc_count", documents}, {"chunk_count", chunks}}));
  if (corrected > 0) {
    log::Info("knowledge base counts reconciled from source tables",
              {{"corrected", corrected}, {"kb_id", kb_id}});
  }
  return corrected;
}

}  // namespace loom::corvane::repository
