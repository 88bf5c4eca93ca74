#pragma once

#include "corvane/config/config.h"
#include "corvane/knowledge/chunker.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::knowledge {

// Another actor holds the document, has finished it or has deleted it.
inline constexpr Sentinel kErrDocProcessingConflict{"document processing conflict"};

// One run of a document through parsing, chunking and embedding. Every step is a compare-and-set of
// the document's status, so a run that has lost its document stops at the next one.
class Processing {
 public:
  // `ctx` bounds only the embedding: whatever happens, the outcome is recorded.
  Processing(const Context& ctx, const db::Database& db, const llm::EmbeddingRouter& embedder,
             const config::KnowledgeConfig& config, model::KnowledgeDocument document);

  // Call it once.
  Result<void> Run();

 private:
  Result<void> Claim();
  Result<void> Advance(std::string_view status, std::string_view message = "");
  // Records `error` on the document, if it is still ours, and gives it back.
  Error Fail(const Error& error) const;
  Error LostOwnership() const;

  Result<int64_t> ClearResidualChunks() const;
  Result<std::vector<Chunk>> CutIntoChunks(std::string_view text);
  Result<std::vector<llm::Embedding>> Embed(const std::vector<Chunk>& chunks) const;
  Result<void> Store(const std::vector<Chunk>& chunks, const std::vector<llm::Embedding>& vectors,
                     int64_t residual) const;
  Result<void> Conclude(size_t chunks, std::string_view degraded_reason);

  const Context embedding_ctx_;
  const Context ctx_;
  const db::Database& db_;
  const repository::KnowledgeRepository store_;
  const llm::EmbeddingRouter& embedder_;
  const config::KnowledgeConfig& config_;
  model::KnowledgeDocument document_;  // Its status is the one that this run set last.
};

}  // namespace loom::corvane::knowledge
