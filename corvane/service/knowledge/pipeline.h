#pragma once

#include "base/core/clock.h"
#include "base/task/keyed_mutex.h"
#include "corvane/config/row_room.h"
#include "corvane/config/store_room.h"
#include "corvane/service/knowledge/processing.h"

namespace loom::corvane::knowledge {

inline constexpr Sentinel kErrFileTooLarge{"file size exceeds limit"};
inline constexpr Sentinel kErrBaseGone{"knowledge base no longer exists"};

inline constexpr size_t kDocumentsParsedAtOnce = 2;

// Turns files into searchable knowledge. Thread-safe: callers that process one document at once
// take turns, and each finds it as the one before left it; one that another actor of the database
// holds is refused with kErrDocProcessingConflict. The uploads into one base and its delete take
// turns.
class KnowledgePipeline {
 public:
  // What it stores counts against the bound of the base's project as `room` weighs it, and the
  // chunks of a document with their vectors as `rows` weighs them. The files of documents lie in
  // the upload directory, or in `restore_dir` where a restore brought them.
  KnowledgePipeline(db::Database db, const llm::EmbeddingRouter& embedder,
                    config::KnowledgeConfig config, const config::StoreRoom& room,
                    const config::RowRoom& rows, std::string restore_dir, const Clock& clock);

  // Makes `base`, giving it its id. What its row keeps counts against the bound of its project, or
  // of the project that its request is charged to where it is a company's (config::RowRoom): a base
  // that would pass the bound is refused and nothing is written.
  Result<void> CreateKnowledgeBase(const Context& ctx, model::KnowledgeBase& base) const;

  // Lets a caller refuse a file with kErrFileTooLarge before loading it.
  Result<void> CheckSize(int64_t bytes) const;

  // Stores the file as a document of `base`, without processing it, and gives its id. Content that
  // the base already holds gives the id of that document. A file that with its document's row
  // would take the base's project past its bound is refused before anything is written
  // (config::StoreRoom), and so is a base that has been deleted (kErrBaseGone).
  Result<std::string> UploadDocument(const Context& ctx, const model::KnowledgeBase& base,
                                     std::string_view file_name, std::string_view content) const;

  // Succeeds when the document ends ready or in need of review, or was ready before.
  Result<void> ProcessDocument(const Context& ctx, std::string_view doc_id) const;

  // Deletes a base, and for good its documents, their chunks and those of their files that lie in
  // the upload directory.
  Result<void> DeleteKnowledgeBase(const Context& ctx, std::string_view kb_id) const;

  bool CanEmbed() const { return embedder_.IsConfigured(); }
  const repository::KnowledgeRepository& store() const { return store_; }

 private:
  // In the base's turn.
  Result<std::string> Store(const Context& ctx, const model::KnowledgeBase& base,
                            std::string_view file_name, std::string_view content) const;
  Result<void> Record(const Context& ctx, model::KnowledgeDocument document) const;

  const db::Database db_;
  const repository::KnowledgeRepository store_;
  const llm::EmbeddingRouter& embedder_;
  const config::KnowledgeConfig config_;
  const config::StoreRoom& room_;
  const config::RowRoom& rows_;
  const std::string restore_dir_;
  const Clock& clock_;
  // Each document that is parsed holds its file, of at most max_file_size bytes, and a few
  // mebibytes besides; so many at once bound what parsing takes of the engine as a whole. Others
  // wait for a place.
  mutable Semaphore parsing_{kDocumentsParsedAtOnce};
  mutable KeyedMutex bases_;       // By kb_id.
  mutable KeyedMutex processing_;  // By doc_id.
};

}  // namespace loom::corvane::knowledge
