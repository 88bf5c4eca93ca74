#include "corvane/service/knowledge/processing.h"

#include "base/log/log.h"
#include "base/os/file.h"
#include "corvane/knowledge/clean_text.h"
#include "corvane/service/knowledge/parser.h"

namespace loom::corvane::knowledge {
namespace {

using model::DocumentStatus;

Result<ParsedText> ParseStoredFile(const model::KnowledgeDocument& document) {
  return ParseDocument(document.file_type, TRY(os::ReadFile(document.file_path)));
}

std::vector<model::KnowledgeChunk> ToRows(const model::KnowledgeDocument& document,
                                          const std::vector<Chunk>& chunks) {
  std::vector<model::KnowledgeChunk> rows;
  for (const Chunk& chunk : chunks) {
    rows.push_back({.kb_id = document.kb_id,
                    .company_id = document.company_id,
                    .project_id = document.project_id,
                    .doc_id = document.doc_id,
                    .doc_name = document.file_name,
                    .chunk_index = chunk.index,
                    .content = chunk.content,
                    .token_count = chunk.token_count});
  }
  return rows;
}

}  // namespace

Processing::Processing(const Context& ctx, const db::Database& db,
                       const llm::EmbeddingRouter& embedder, const config::KnowledgeConfig& config,
                       model::KnowledgeDocument document)
    : embedding_ctx_(ctx),
      ctx_(ctx.Detached()),
      db_(db),
      store_(db),
      embedder_(embedder),
      config_(config),
      document_(std::move(document)) {}

Result<void> Processing::Run() {
  TRY(Claim());
  const int64_t residual = TRY_OR(ClearResidualChunks(), Fail(error));

  TRY(Advance(DocumentStatus::kParsing));
  const auto parsed = TRY_OR(ParseStoredFile(document_), Fail(error.Wrap("parse document")));
  TRY(Advance(DocumentStatus::kParsed));
  const auto chunks = TRY(CutIntoChunks(parsed.text));

  TRY(Advance(DocumentStatus::kEmbedding));
  const auto vectors = TRY_OR(Embed(chunks), Fail(error.Wrap("embed chunks")));
  TRY_OR(Store(chunks, vectors, residual), Fail(error));
  return Conclude(chunks.size(), parsed.degraded_reason);
}

Result<void> Processing::Claim() {
  if (!TRY(store_.ClaimDocumentForProcessing(ctx_, document_.doc_id), "claim document")) {
    return Error(kErrDocProcessingConflict)
        .Wrap("document {} is being processed or already ready", document_.doc_id);
  }
  document_.status = DocumentStatus::kProcessing;
  return {};
}

Result<void> Processing::Advance(std::string_view status, std::string_view message) {
  const bool ours =
      TRY(store_.AdvanceDocumentStatus(ctx_, document_.doc_id, document_.status, status, message),
          "advance doc status {}->{}", document_.status, status);
  if (!ours) return LostOwnership();
  document_.status = status;
  return {};
}

Error Processing::Fail(const Error& error) const {
  const auto marked = store_.AdvanceDocumentStatus(ctx_, document_.doc_id, document_.status,
                                                   DocumentStatus::kError, error.text());
  const log::Fields about = {{"doc_id", document_.doc_id}};
  if (log::ErrorIfFailed(marked, "mark document error status failed", about) && !*marked) {
    log::Warn("document status changed by another actor, skip error overwrite", about);
  }
  return error;
}

Error Processing::LostOwnership() const {
  return Error(kErrDocProcessingConflict)
      .Wrap("document {} lost ownership (status no longer {})", document_.doc_id, document_.status);
}

Result<int64_t> Processing::ClearResidualChunks() const {
  const int64_t residual =
      TRY(store_.CountLiveChunksByDoc(ctx_, document_.doc_id), "count residual chunks");
  TRY(store_.HardDeleteChunksByDoc(ctx_, document_.doc_id), "clear residual chunks");
  return residual;
}

Result<std::vector<Chunk>> Processing::CutIntoChunks(std::string_view text) {
  const std::string clean = CleanText(text);
  if (clean.empty()) return Fail(Errorf("document content is empty after cleaning"));

  TRY(Advance(DocumentStatus::kChunking));
  auto chunks =
      SplitIntoChunks(clean, {.chunk_size = config_.chunk_size, .overlap = config_.chunk_overlap});
  if (chunks.empty()) return Fail(Errorf("no chunks generated"));
  return chunks;
}

Result<std::vector<llm::Embedding>> Processing::Embed(const std::vector<Chunk>& chunks) const {
  if (!embedder_.IsConfigured()) return Errorf("embedding provider not configured");
  const auto batch_size = static_cast<size_t>(config_.embed_batch_size);
  std::vector<llm::Embedding> vectors;
  for (size_t begin = 0; begin < chunks.size(); begin += batch_size) {
    const size_t end = std::min(begin + batch_size, chunks.size());
    std::vector<std::string> texts;
    for (size_t i = begin; i < end; ++i) texts.push_back(chunks[i].content);

    auto batch = embedder_.Embed(embedding_ctx_, texts);
    // The local provider answers for a request that was cut off, with vectors of another kind.
    if (const auto alive = embedding_ctx_.Check(); !alive) batch = alive.error();
    std::ranges::move(TRY(std::move(batch), "embed batch {}-{}", begin, end),
                      std::back_inserter(vectors));
    log::Debug("embedded batch", {{"batch", begin / batch_size + 1}, {"size", texts.size()}});
  }
  return vectors;
}

// The lock on the document keeps a deletion from passing between the check and the insert, which
// would leave chunks that are searchable for good.
Result<void> Processing::Store(const std::vector<Chunk>& chunks,
                               const std::vector<llm::Embedding>& vectors, int64_t residual) const {
  auto rows = ToRows(document_, chunks);
  return db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
    TRY(tx.From<model::KnowledgeDocument>(ctx_)
            .Where("doc_id = ? AND status = ?", document_.doc_id, document_.status)
            .ForUpdate()
            .FirstOr(LostOwnership()));
    const repository::KnowledgeRepository store(tx);
    TRY(store.BatchCreateChunksWithVector(ctx_, rows, vectors), "insert chunks");
    TRY(store.UpdateDocumentChunkCount(ctx_, document_.doc_id, std::ssize(rows)),
        "update document chunk_count");
    if (const int64_t growth = std::ssize(rows) - residual; growth != 0) {
      TRY(store.UpdateChunkCount(ctx_, document_.kb_id, growth), "update kb chunk_count");
    }
    return {};
  });
}

Result<void> Processing::Conclude(size_t chunks, std::string_view degraded_reason) {
  if (degraded_reason.empty()) {
    TRY(Advance(DocumentStatus::kReady));
    log::Info("document processed successfully",
              {{"doc_id", document_.doc_id}, {"chunks", chunks}});
    return {};
  }
  TRY(Advance(DocumentStatus::kNeedsReview, degraded_reason));
  log::Warn("document indexed with degraded parse, marked needs_review",
            {{"doc_id", document_.doc_id},
             {"file_type", document_.file_type},
             {"chunks", chunks},
             {"reason", degraded_reason}});
  return {};
}

}  // namespace loom::corvane::knowledge
