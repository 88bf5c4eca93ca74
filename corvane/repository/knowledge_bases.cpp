/*
 * Stores knowledge bases and keeps their counters of documents and chunks. Lookups by id share one
 * query helper, and KnowledgeBasesOf alone turns a scope into conditions, which ListKnowledgeBases
 * then runs. The counters move in two ways: by a relative step while documents and chunks come and
 * go, and by a recount from the live rows that overwrites whatever the steps have left.
 */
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

// The database does the addition, so steps made at the same time do not overwrite each other. A
// counter of 3 with a delta of -5 becomes 0. The column name is pasted into the SQL text, so it
// must be a constant of the code; only the delta is bound.
Result<void> AddToCounter(const db::Query<KnowledgeBase>& base, const std::string& counter,
                          int64_t delta) {
  TRY(base.UpdateUnstamped({{counter, db::Expr("GREATEST(" + counter + " + ?, 0)", delta)}}));
  return {};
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
  const auto rows = KnowledgeBasesOf(ctx, scope);
  if (!rows) return std::vector<KnowledgeBase>();
  return rows->Find();
}

std::optional<db::Query<KnowledgeBase>> KnowledgeRepository::KnowledgeBasesOf(
    const Context& ctx, const KnowledgeScope& scope) const {
  if (scope.company_id.empty()) {
    // Without this, an empty project id would match every base that has no project, whichever
    // company owns it.
    if (scope.project_id.empty()) return std::nullopt;
    return db_.From<KnowledgeBase>(ctx)
        .Where("project_id = ?", scope.project_id)
        .Order("created_at DESC, id DESC");
  }
  // With an empty project id both halves of the OR ask for an empty project_id, so the company's
  // own bases come back whether shared or not. The id breaks ties between equal creation times.
  return db_.From<KnowledgeBase>(ctx)
      .Where("company_id = ?", scope.company_id)
      .Where("project_id = ? OR (project_id = '' AND is_shared)", scope.project_id)
      .Order("created_at DESC, id DESC");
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
  // The bases that have live rows or non-zero counters, recounted in one pass over each table: a
  // count for every base scans the chunks once per base when most chunks share one base, and
  // joining every base with its counts costs as much again as the bases are many.
  const db::Sql only = kb_id.empty() ? db::Expr("TRUE") : db::Expr("kb_id = ?", kb_id);
  // Each base's rows are summed: 3 live documents and 90 live chunks give (3, 0), (0, 90) and
  // perhaps (0, 0), hence (3, 90). The third SELECT brings in bases whose counters are not zero
  // but whose live rows are all gone; otherwise they would be missing from the sums and never be
  // reset. The last condition skips bases that are already right, so the affected rows are the
  // corrected ones.
  const int64_t corrected = TRY(db_.Exec(
      ctx,
      "UPDATE knowledge_bases SET doc_count = counted.documents, chunk_count = counted.chunks"
      " FROM (SELECT kb_id, SUM(documents)::bigint AS documents, SUM(chunks)::bigint AS chunks"
      " FROM (SELECT kb_id, COUNT(*) AS documents, 0 AS chunks FROM knowledge_documents"
      " WHERE deleted_at IS NULL AND ? GROUP BY kb_id"
      " UNION ALL SELECT kb_id, 0, COUNT(*) FROM knowledge_chunks"
      " WHERE deleted_at IS NULL AND ? GROUP BY kb_id"
      " UNION ALL SELECT kb_id, 0, 0 FROM knowledge_bases"
      " WHERE (doc_count, chunk_count) IS DISTINCT FROM (0, 0) AND ?) AS live"
      " GROUP BY kb_id) AS counted"
      " WHERE knowledge_bases.kb_id = counted.kb_id AND (knowledge_bases.doc_count,"
      " knowledge_bases.chunk_count) IS DISTINCT FROM (counted.documents, counted.chunks)",
      only, only, only));
  if (corrected > 0) {
    log::Info("knowledge base counts reconciled from source tables",
              {{"corrected", corrected}, {"kb_id", kb_id}});
  }
  return corrected;
}

}  // namespace loom::corvane::repository
