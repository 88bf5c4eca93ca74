#include <algorithm>

#include "corvane/repository/business_id.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::repository {
namespace {

using model::KnowledgeChunk;
using Hits = std::vector<SearchResult>;

db::Query<KnowledgeChunk> ChunksOf(const Context& ctx, const db::Database& db,
                                   std::string_view doc_id) {
  return db.From<KnowledgeChunk>(ctx).Where("doc_id = ?", doc_id);
}

Result<void> StoreEmbedding(const Context& ctx, const db::Database& db, const KnowledgeChunk& chunk,
                            const Embedding& vector) {
  if (vector.empty()) return {};
  TRY(db.Exec(ctx, "UPDATE knowledge_chunks SET embedding = ?::vector WHERE chunk_id = ?",
              VectorText(vector), chunk.chunk_id));
  return {};
}

// The chunks of the bases `kb_ids` that meet `chunks`, a condition over the chunk `c`, in bases
// that are live and active.
Result<Hits> NearestChunks(const Context& ctx, const db::Database& db, const Embedding& query,
                           const std::vector<std::string>& kb_ids, const db::Sql& chunks,
                           int64_t limit, int64_t exact_most) {
  if (limit <= 0 || query.empty() || kb_ids.empty()) return Hits();
  // Through the index, each chunk is joined with its base. Read whole, the bases are looked up
  // once, as an array: the planner then shares the chunks among parallel workers, each of which
  // compares the vector with its part and keeps its nearest, where with a joined base it compared
  // them all in one process. The ids stand among the chunks' conditions too, so that the planner
  // counts the scope from each base's statistics. The join stays where the index is read, since
  // with the chunks alone the planner read two thirds and a third of 50,000 chunks whole in
  // parallel, in 220 ms, rather than through the index in 10 ms.
  const auto rows = [&](bool whole) {
    if (!whole) {
      return db::Expr(R"(
          FROM knowledge_chunks c JOIN knowledge_bases b ON b.kb_id = c.kb_id
          WHERE c.deleted_at IS NULL AND b.deleted_at IS NULL AND b.status = ?
            AND c.kb_id IN ? AND (?))",
                      model::KnowledgeBaseStatus::kActive, kb_ids, chunks);
    }
    return db::Expr(R"(
        FROM knowledge_chunks c
        WHERE c.deleted_at IS NULL AND c.kb_id IN ? AND (?) AND c.kb_id = ANY (ARRAY(
          SELECT b.kb_id FROM knowledge_bases b
          WHERE b.kb_id IN ? AND b.deleted_at IS NULL AND b.status = ?)))",
                    kb_ids, chunks, kb_ids, model::KnowledgeBaseStatus::kActive);
  };
  // The score is taken from the few rows' distances: computed beside it on every row, a distance
  // read the vector out of line a second time, which doubled the time of a scope read whole.
  // The distance is NULL without an embedding, and NaN when either vector is all zeros.
  return db::ScanAll<SearchResult>(FetchNearest(
      ctx, db,
      {.table = "knowledge_chunks",
       .columns = "chunk_id, kb_id, content, doc_name, project_id, source, "
                  "COALESCE(1 - NULLIF(distance, 'NaN'), 0) AS score",
       .distance = db::Expr("c.embedding <=> ?", VectorValue(query)),
       .candidates =
           [&](const db::Sql& distance, bool whole) {
             return db::Expr(
                 "SELECT c.chunk_id, c.kb_id, c.content, c.doc_name, c.project_id, c.source, "
                 "? AS distance ?",
                 distance, rows(whole));
           },
       .scope = db::Expr("SELECT 1 ?", rows(false)),
       .limit = limit,
       .exact_most = exact_most}));
}

// A layer is a condition over the chunk and one over its base.
struct Layer {
  db::Sql chunks;
  db::Sql bases;
};

// The planner cannot tell how many chunks a condition over their bases leaves, and so chooses
// between reading the index and reading every chunk of the scope blindly: a project with a few
// dozen chunks among many thousands would be sought through the index, which then gives up before
// it has found them, and a company's shared fifth of them would be read whole. Naming the bases
// first, by id, in place of that condition, lets it count their chunks. Only bases that hold a live
// chunk of the layer are named, so that a layer without any is not searched at all.
Result<Hits> NearestInLayer(const Context& ctx, const db::Database& db, const Embedding& query,
                            const Layer& layer, int64_t limit, int64_t exact_most) {
  if (limit <= 0 || query.empty()) return Hits();
  const auto kb_ids =
      TRY(db.Scan<std::string>(ctx,
                               R"(SELECT b.kb_id FROM knowledge_bases b
         WHERE b.deleted_at IS NULL AND b.status = ? AND (?) AND EXISTS (
           SELECT 1 FROM knowledge_chunks c
           WHERE c.kb_id = b.kb_id AND c.deleted_at IS NULL AND (?)))",
                               model::KnowledgeBaseStatus::kActive, layer.bases, layer.chunks));
  return NearestChunks(ctx, db, query, kb_ids, layer.chunks, limit, exact_most);
}

// Without a company, the project's own bases alone.
Layer ProjectLayer(const KnowledgeScope& scope) {
  const db::Sql bases = db::Expr("b.project_id = ?", scope.project_id);
  if (scope.company_id.empty()) return {db::Expr("TRUE"), bases};
  return {db::Expr("c.company_id = ?", scope.company_id), bases};
}

// A project sees only those of the company's own bases that are shared.
Layer CompanyLayer(const KnowledgeScope& scope) {
  return {db::Expr("c.company_id = ?", scope.company_id),
          db::Expr(scope.project_id.empty() ? "COALESCE(b.project_id, '') = ''"
                                            : "COALESCE(b.project_id, '') = '' AND b.is_shared")};
}

int64_t ProjectQuota(int64_t top_k, double ratio) {
  const double share = ratio > 0 && ratio <= 1 ? ratio : KnowledgeRepository::kDefaultProjectRatio;
  return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(top_k) * share));
}

}  // namespace

Result<void> KnowledgeRepository::CreateChunkWithVector(const Context& ctx, KnowledgeChunk& chunk,
                                                        const Embedding& vector) const {
  EnsureID(chunk.chunk_id);
  TRY(db_.Create(ctx, chunk), "create chunk");
  TRY(StoreEmbedding(ctx, db_, chunk, vector), "update embedding");
  return {};
}

Result<void> KnowledgeRepository::BatchCreateChunksWithVector(
    const Context& ctx, std::vector<KnowledgeChunk>& chunks,
    const std::vector<Embedding>& vectors) const {
  if (chunks.empty()) return {};
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    for (size_t i = 0; i < chunks.size(); ++i) {
      EnsureID(chunks[i].chunk_id);
      TRY(tx.Create(ctx, chunks[i]), "create chunk {}", i);
      if (i >= vectors.size()) continue;
      TRY(StoreEmbedding(ctx, tx, chunks[i], vectors[i]), "update embedding for chunk {}", i);
    }
    return {};
  });
}

Result<int64_t> KnowledgeRepository::CountLiveChunksByDoc(const Context& ctx,
                                                          std::string_view doc_id) const {
  return ChunksOf(ctx, db_, doc_id).Count();
}

Result<void> KnowledgeRepository::DeleteChunksByDoc(const Context& ctx,
                                                    std::string_view doc_id) const {
  TRY(ChunksOf(ctx, db_, doc_id).Delete());
  return {};
}

Result<void> KnowledgeRepository::HardDeleteChunksByDoc(const Context& ctx,
                                                        std::string_view doc_id) const {
  TRY(ChunksOf(ctx, db_, doc_id).Unscoped().Delete());
  return {};
}

Result<Hits> KnowledgeRepository::SearchProjectFirst(const Context& ctx, const Embedding& query,
                                                     const KnowledgeScope& scope, int64_t top_k,
                                                     double project_ratio) const {
  if (top_k <= 0) top_k = kDefaultTopK;
  const int64_t project_quota = scope.project_id.empty()   ? 0
                                : scope.company_id.empty() ? top_k
                                                           : ProjectQuota(top_k, project_ratio);
  Hits hits =
      TRY(NearestInLayer(ctx, db_, query, ProjectLayer(scope), project_quota, exact_scan_most_),
          "search project layer");
  if (scope.company_id.empty()) return hits;
  const Hits company_hits = TRY(
      NearestInLayer(ctx, db_, query, CompanyLayer(scope), top_k - project_quota, exact_scan_most_),
      "search company layer");
  hits.insert(hits.end(), company_hits.begin(), company_hits.end());
  return hits;
}

Result<Hits> KnowledgeRepository::SearchSimple(const Context& ctx, const Embedding& query,
                                               const std::vector<std::string>& kb_ids,
                                               int64_t top_k) const {
  return NearestChunks(ctx, db_, query, kb_ids, db::Expr("TRUE"), top_k, exact_scan_most_);
}

}  // namespace loom::corvane::repository
