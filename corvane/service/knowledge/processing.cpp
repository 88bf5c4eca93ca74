/*
 * Carries one document from its file to stored chunks with vectors. Run claims the document,
 * removes what an earlier run left, waits for a parsing place and reads the file; the parser then
 * pushes text into Take, which feeds CutIntoChunks, Enqueue and Flush, so embedding and storing
 * happen while parsing still goes on. EndOfText drains what the window, the splitter and the last
 * lot still hold, and Conclude sets the final status. The status kept in document_ ties the steps
 * together: each write to the document expects it in the database. Errors are recorded by Fail
 * where they arise, so callers above only pass them on.
 */
#include "corvane/service/knowledge/processing.h"

#include <algorithm>
#include <array>

#include "base/core/utf8.h"
#include "base/log/log.h"
#include "base/os/file.h"
#include "corvane/knowledge/clean_text.h"
#include "corvane/service/knowledge/parser.h"

namespace loom::corvane::knowledge {
namespace {

using model::DocumentStatus;

// How much text is cleaned and cut at a time, besides the rest of its last paragraph.
constexpr size_t kWindowBytes = size_t{1} << 20;
// About how many chunks are embedded before they are stored together.
constexpr int64_t kChunksPerStore = 256;

// The order matters: AdvanceTo walks this list from left to right, and Claim puts a run at its
// first entry.
constexpr std::array<std::string_view, 5> kIntermediate = {
    DocumentStatus::kProcessing, DocumentStatus::kParsing, DocumentStatus::kParsed,
    DocumentStatus::kChunking, DocumentStatus::kEmbedding};

// Where the first part of `window` ends that ends a paragraph, or failing that a line, or failing
// that a character.
size_t ParagraphEnd(std::string_view window) {
  // Stronger breaks win even when a weaker one lies later: "a\n\nb\nc" is cut at 3, after the
  // blank line, not at 5. The mark stays with the first part. A mark at offset 0 is passed over,
  // as it would cut off nothing but itself.
  for (const std::string_view mark : {"\n\n", "\n\r\n", "\n"}) {
    if (const size_t at = window.rfind(mark); at != std::string_view::npos && at > 0) {
      return at + mark.size();
    }
  }
  // At least one byte is given, because the loop in Take ends only if each round shortens the
  // window.
  return std::max<size_t>(1, FloorCharBoundary(window, kWindowBytes));
}

// The vectors are not part of the rows. They travel beside them and are matched by position, so
// the order of the chunks must be kept.
std::vector<model::KnowledgeChunk> ToRows(const model::KnowledgeDocument& document,
                                          const std::vector<Chunk>& chunks) {
  std::vector<model::KnowledgeChunk> rows;
  for (const Chunk& chunk : chunks) {
    rows.push_back({.charged_project_id = document.charged_project_id,
                    .kb_id = document.kb_id,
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

// The caller's context is kept twice: as it is, for work that should stop with the request, and
// detached, for the database, so that a cancelled run can still record its failure. The database,
// room, router, configuration and semaphore are held by reference and must outlive the run.
Processing::Processing(const Context& ctx, const db::Database& db, const config::RowRoom& rows,
                       const llm::EmbeddingRouter& embedder, const config::KnowledgeConfig& config,
                       Semaphore& parsing, model::KnowledgeDocument document)
    : embedding_ctx_(ctx),
      ctx_(ctx.Detached()),
      db_(db),
      rows_(rows),
      store_(db),
      embedder_(embedder),
      config_(config),
      parsing_(parsing),
      document_(std::move(document)),
      splitter_({.chunk_size = config.chunk_size, .overlap = config.chunk_overlap}) {}

Result<void> Processing::Run() {
  // A failed claim does not go through Fail: the document is not ours, and its status must stay
  // untouched.
  TRY(Claim());
  residual_ = TRY_OR(ClearResidualChunks(), Fail(error));

  // A document that waits for its place stays "processing". The place is given back only once the
  // file is.
  const auto place = TRY_OR(parsing_.Acquire(embedding_ctx_), Fail(error.Wrap("wait to parse")));
  TRY(Advance(DocumentStatus::kParsing));
  // Read only once the place is held, so that documents waiting in line keep no file in memory.
  const std::string content =
      TRY_OR(os::ReadFile(document_.file_path), Fail(error.Wrap("parse document")));
  const std::string degraded_reason = TRY(Parse(content));
  return Conclude(degraded_reason);
}

Result<void> Processing::Claim() {
  if (!TRY(store_.ClaimDocumentForProcessing(ctx_, document_.doc_id), "claim document")) {
    return Error(kErrDocProcessingConflict)
        .Wrap("document {} is being processed or already ready", document_.doc_id);
  }
  // The next Advance compares against this value, so it must match what the claim wrote.
  document_.status = DocumentStatus::kProcessing;
  return {};
}

// The local status changes only after the database has accepted the step. It thus remains the last
// one this run wrote, which Fail and Store also test to learn whether the document is still ours.
Result<void> Processing::Advance(std::string_view status, std::string_view message) {
  const bool ours =
      TRY(store_.AdvanceDocumentStatus(ctx_, document_.doc_id, document_.status, status, message),
          "advance doc status {}->{}", document_.status, status);
  if (!ours) return LostOwnership();
  document_.status = status;
  return {};
}

// From kParsing, a call for kChunking sets kParsed and then kChunking. Once at kEmbedding, a call
// for kParsed does nothing, so later windows never move the status back. The status asked for must
// be in kIntermediate, or the walk would run past its end.
Result<void> Processing::AdvanceTo(std::string_view status) {
  const auto goal = std::ranges::find(kIntermediate, status);
  for (auto at = std::ranges::find(kIntermediate, document_.status); at < goal; ++at) {
    TRY(Advance(*(at + 1)));
  }
  return {};
}

// Chunks, counts and status change in one transaction, so a failed document is not left with half
// of its chunks. The caller gets its own error back even when the marking fails.
Error Processing::Fail(const Error& error) const {
  const auto marked = db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<bool> {
    const repository::KnowledgeRepository store(tx);
    // Deleting chunks needs the row locked and still in our status first; otherwise this could
    // remove the chunks of an actor that has taken over. With nothing stored, the compare-and-set
    // below is check enough.
    if (stored_ > 0) {
      const auto ours = tx.From<model::KnowledgeDocument>(ctx_)
                            .Where("doc_id = ? AND status = ?", document_.doc_id, document_.status)
                            .ForUpdate()
                            .First();
      if (!ours && ours.error().Is(ErrorKind::kNotFound)) return false;
      TRY(ours);
      TRY(store.HardDeleteChunksByDoc(ctx_, document_.doc_id));
      // Only this run's chunks come off. With 300 residual chunks and a first lot of 250, Store
      // changed the base's count by -50; taking off 250 more leaves it 300 lower, exactly the
      // chunks that were cleared.
      TRY(store.UpdateChunkCount(ctx_, document_.kb_id, -stored_));
      TRY(store.UpdateDocumentChunkCount(ctx_, document_.doc_id, 0));
    }
    return store.AdvanceDocumentStatus(ctx_, document_.doc_id, document_.status,
                                       DocumentStatus::kError, error.text());
  });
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

// Counts before deleting, since the number is needed later, when Store corrects the base's count.
Result<int64_t> Processing::ClearResidualChunks() const {
  const int64_t residual =
      TRY(store_.CountLiveChunksByDoc(ctx_, document_.doc_id), "count residual chunks");
  TRY(store_.HardDeleteChunksByDoc(ctx_, document_.doc_id), "clear residual chunks");
  return residual;
}

Result<std::string> Processing::Parse(std::string_view content) {
  bool stopped = false;
  auto reason = ParseDocument(document_.file_type, content, [&](std::string_view piece) {
    auto taken = Take(piece);
    stopped = !taken;
    return taken;
  });
  // An error out of Take has been dealt with already. Passing it to Fail again would find the
  // status changed by the first call and log that another actor did it.
  if (!reason) return stopped ? reason.error() : Fail(reason.error().Wrap("parse document"));
  TRY(EndOfText());
  return reason;
}

Result<void> Processing::Take(std::string_view piece) {
  // A stop of the engine or of the request ends the parse too, which may take long.
  if (const auto alive = embedding_ctx_.Check(); !alive) {
    return Fail(alive.error().Wrap("parse document"));
  }
  window_ += piece;
  // A window of 1,048,600 bytes whose last blank line ends at 1,000,000 gives up that much and
  // keeps 48,600 for the next piece. The part is a view into window_, so the erase has to come
  // after the cutting.
  while (window_.size() >= kWindowBytes) {
    const size_t end = ParagraphEnd(window_);
    TRY(CutIntoChunks(std::string_view(window_).substr(0, end)));
    window_.erase(0, end);
  }
  return {};
}

Result<void> Processing::CutIntoChunks(std::string_view text) {
  TRY(AdvanceTo(DocumentStatus::kParsed));
  const std::string clean = CleanText(text);
  // A window with nothing left after cleaning is no error in itself; EndOfText judges the document
  // as a whole by cleaned_any_.
  if (clean.empty()) return {};
  cleaned_any_ = true;
  TRY(AdvanceTo(DocumentStatus::kChunking));
  for (Chunk& chunk : splitter_.Add(clean)) TRY(Enqueue(std::move(chunk)));
  return {};
}

Result<void> Processing::Enqueue(Chunk chunk) {
  if (chunked_ >= config_.max_document_chunks) {
    return Fail(Errorf("document yields more than {} chunks (knowledge.max_document_chunks)",
                       config_.max_document_chunks));
  }
  ++chunked_;
  waiting_.push_back(std::move(chunk));
  const int64_t batch = config_.embed_batch_size;
  // A lot is a whole number of embedding batches, so that requests go out full: a batch size of
  // 100 gives lots of 200, and one of 300 gives lots of 300. The batch size must be positive, as
  // it divides here and is the step of the loop in Embed.
  if (std::ssize(waiting_) < batch * std::max<int64_t>(1, kChunksPerStore / batch)) return {};
  return Flush();
}

Result<void> Processing::EndOfText() {
  if (!window_.empty()) TRY(CutIntoChunks(window_));
  window_ = std::string();
  // A document without any text has not been through CutIntoChunks, so it is brought to kParsed
  // here before it fails.
  TRY(AdvanceTo(DocumentStatus::kParsed));
  if (!cleaned_any_) return Fail(Errorf("document content is empty after cleaning"));
  for (Chunk& chunk : splitter_.Finish()) TRY(Enqueue(std::move(chunk)));
  if (chunked_ == 0) return Fail(Errorf("no chunks generated"));
  return Flush();
}

Result<void> Processing::Flush() {
  if (waiting_.empty()) return {};
  TRY(AdvanceTo(DocumentStatus::kEmbedding));
  // Embedding is done before Store opens its transaction, so the document's row is not locked
  // while the provider works.
  const auto vectors = TRY_OR(Embed(waiting_), Fail(error.Wrap("embed chunks")));
  TRY_OR(Store(waiting_, vectors), Fail(error));
  waiting_.clear();
  return {};
}

Result<std::vector<llm::Embedding>> Processing::Embed(const std::vector<Chunk>& chunks) const {
  if (!embedder_.IsConfigured()) return Errorf("embedding provider not configured");
  const auto batch_size = static_cast<size_t>(config_.embed_batch_size);
  // Chunk numbers in messages count from the start of the document, not of the lot: a lot starting
  // at index 200 with batches of 100 logs its first as batch 3. The lot must not be empty, which
  // Flush ensures.
  const auto first = static_cast<size_t>(chunks.front().index);
  std::vector<llm::Embedding> vectors;
  for (size_t begin = 0; begin < chunks.size(); begin += batch_size) {
    const size_t end = std::min(begin + batch_size, chunks.size());
    std::vector<std::string> texts;
    for (size_t i = begin; i < end; ++i) texts.push_back(chunks[i].content);

    auto batch = embedder_.Embed(embedding_ctx_, texts);
    // The local provider answers for a request that was cut off, with vectors of another kind.
    if (const auto alive = embedding_ctx_.Check(); !alive) batch = alive.error();
    std::ranges::move(TRY(std::move(batch), "embed batch {}-{}", first + begin, first + end),
                      std::back_inserter(vectors));
    log::Debug("embedded batch",
               {{"batch", (first + begin) / batch_size + 1}, {"size", texts.size()}});
  }
  return vectors;
}

// The lock on the document keeps a deletion from passing between the check and the insert, which
// would leave chunks that are searchable for good. The first lot takes the chunks of an earlier run
// off the base's count.
Result<void> Processing::Store(const std::vector<Chunk>& chunks,
                               const std::vector<llm::Embedding>& vectors) {
  auto rows = ToRows(document_, chunks);
  // With 300 residual chunks, a first lot of 250 gives -50 and a second one +250.
  const int64_t growth = std::ssize(rows) - (stored_ == 0 ? residual_ : 0);
  uint64_t sent = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    sent += rows[i].doc_name.size() + rows[i].content.size() + rows[i].metadata.size() +
            (i < vectors.size() ? sizeof(float) * vectors[i].size() : 0);
  }
  // The chunks of a company's document count to the project that uploaded it.
  const std::string& project =
      document_.project_id.empty() ? document_.charged_project_id : document_.project_id;
  TRY(rows_.Keep(ctx_, project, sent, [&] {
    return db_.Transaction(ctx_, [&](const db::Database& tx) -> Result<void> {
      TRY(tx.From<model::KnowledgeDocument>(ctx_)
              .Where("doc_id = ? AND status = ?", document_.doc_id, document_.status)
              .ForUpdate()
              .FirstOr(LostOwnership()));
      const repository::KnowledgeRepository store(tx);
      TRY(store.BatchCreateChunksWithVector(ctx_, rows, vectors), "insert chunks");
      // The document's count is written as a total, whereas the base's is changed by a difference,
      // since other documents share it.
      TRY(store.UpdateDocumentChunkCount(ctx_, document_.doc_id, stored_ + std::ssize(rows)),
          "update document chunk_count");
      if (growth != 0)
        TRY(store.UpdateChunkCount(ctx_, document_.kb_id, growth), "update kb chunk_count");
      return {};
    });
  }));
  // Raised only after the transaction has succeeded, because Fail subtracts this number from the
  // base's count.
  stored_ += std::ssize(rows);
  return {};
}

// Uses Advance rather than AdvanceTo, since the final statuses are not in kIntermediate. The
// chunks stay stored in both cases.
Result<void> Processing::Conclude(std::string_view degraded_reason) {
  if (degraded_reason.empty()) {
    TRY(Advance(DocumentStatus::kReady));
    log::Info("document processed successfully",
              {{"doc_id", document_.doc_id}, {"chunks", chunked_}});
    return {};
  }
  TRY(Advance(DocumentStatus::kNeedsReview, degraded_reason));
  log::Warn("document indexed with degraded parse, marked needs_review",
            {{"doc_id", document_.doc_id},
             {"file_type", document_.file_type},
             {"chunks", chunked_},
             {"reason", degraded_reason}});
  return {};
}

}  // namespace loom::corvane::knowledge
