/*
 * Turns a question into a vector, has the repository find the nearest chunks within the scope, and
 * lays out such hits as text for a prompt.
 */
#include "corvane/service/knowledge/search.h"

namespace loom::corvane::knowledge {

Result<std::vector<SearchResult>> KnowledgeSearch::RAGSearch(const Context& ctx,
                                                             const std::string& query,
                                                             const KnowledgeScope& scope,
                                                             int64_t top_k) const {
  if (!embedder_.IsConfigured()) return Errorf("embedding provider not configured");
  const auto vector = TRY(embedder_.EmbedSingle(ctx, query), "embed query");
  return store_.SearchProjectFirst(ctx, vector, scope, top_k);
}

std::string BuildContextFromResults(std::span<const SearchResult> results) {
  if (results.empty()) return "";
  std::string block = "以下是检索到的相关知识片段（供参考）：\n\n";
  // Keeps the order of the hits and numbers them from 1, as the counter is raised before it is
  // printed. A score of 0.876 shows as 0.88.
  for (size_t number = 0; const SearchResult& hit : results) {
    block += fmt::format("--- 片段 {}（来源: {}, 相似度: {:.2f}）---\n{}\n\n", ++number,
                         hit.doc_name, hit.score, hit.content);
  }
  return block;
}

}  // namespace loom::corvane::knowledge
