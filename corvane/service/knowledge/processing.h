#pragma once

#include "base/task/semaphore.h"
#include "corvane/config/config.h"
#include "corvane/config/row_room.h"
#include "corvane/knowledge/chunker.h"
#include "corvane/llm/embedding/embedding_router.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::knowledge {

// Another actor holds the document, has finished it or has deleted it.
inline constexpr Sentinel kErrDocProcessingConflict{"document processing conflict"};

// One run of a document through parsing, chunking and embedding. Every step is a compare-and-set of
// the document's status, so a run that has lost its document stops at the next one.
//
// The text streams through in windows of about a mebibyte: each is cleaned and cut into chunks, and
// the chunks are embedded and stored some hundreds at a time, each lot in a transaction of its own,
// so that what a run holds besides the file does not grow with the document. The statuses follow
// the first window; a run that fails takes back the chunks that it stored.
class Processing {
 public:
  // `ctx` bounds the wait for `parsing`, the parse and the embedding: whatever happens, the outcome
  // is recorded. `parsing` has a place for each document that may be parsed at once. Each lot of
  // chunks is stored only where `rows` gives the document's project room for it; a run refused so
  // fails.
  Processing(const Context& ctx, const db::Database& db, const config::RowRoom& rows,
             const llm::EmbeddingRouter& embedder, const config::KnowledgeConfig& config,
             Semaphore& parsing, model::KnowledgeDocument document);

  // Call it once.
  Result<void> Run();

 private:
  Result<void> Claim();
  Result<void> Advance(std::string_view status, std::string_view message = "");
  // Advances through the intermediate statuses up to `status`, unless the run is there already.
  Result<void> AdvanceTo(std::string_view status);
  // Records `error` on the document, if it is still ours, without the chunks that this run stored,
  // and gives it back.
  Error Fail(const Error& error) const;
  Error LostOwnership() const;

  Result<int64_t> ClearResidualChunks() const;
  Result<std::string> Parse(std::string_view content);
  // Takes the next piece of the text. Its errors have been dealt with.
  Result<void> Take(std::string_view piece);
  Result<void> CutIntoChunks(std::string_view text);
  Result<void> Enqueue(Chunk chunk);
  Result<void> EndOfText();
  // Embeds and stores the chunks that wait.
  Result<void> Flush();
  Result<std::vector<llm::Embedding>> Embed(const std::vector<Chunk>& chunks) const;
  Result<void> Store(const std::vector<Chunk>& chunks, const std::vector<llm::Embedding>& vectors);
  Result<void> Conclude(std::string_view degraded_reason);

  const Context embedding_ctx_;
  const Context ctx_;
  const db::Database& db_;
  const config::RowRoom& rows_;
  const repository::KnowledgeRepository store_;
  const llm::EmbeddingRouter& embedder_;
  const config::KnowledgeConfig& config_;
  Semaphore& parsing_;
  model::KnowledgeDocument document_;  // Its status is the one that this run set last.

  int64_t residual_ = 0;  // The live chunks that an earlier run left.
  std::string window_;    // Text that waits for a paragraph's end.
  bool cleaned_any_ = false;
  ChunkSplitter splitter_;
  int64_t chunked_ = 0;
  std::vector<Chunk> waiting_;  // Chunks to embed.
  int64_t stored_ = 0;
};

}  // namespace loom::corvane::knowledge
