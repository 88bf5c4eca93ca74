/*
 * Keeps the documents of knowledge bases, their statuses and their deletion. Status changes run
 * through SetStatus, and callers that must not overwrite another's change narrow the query first
 * and read from the result whether it still matched. The deletions that also reach the chunks run
 * in a transaction and take the document's row first, which decides who goes on to the chunks and
 * counters.
 */
#include "corvane/repository/business_id.h"
#include "corvane/repository/knowledge.h"

namespace loom::corvane::repository {
namespace {

using model::DocumentStatus;
using model::KnowledgeDocument;

// The query is not run yet, so callers can add a status condition or lift the filter on deleted
// rows. Inside a transaction, pass its handle as the database, or the statement runs outside it.
db::Query<KnowledgeDocument> DocumentByID(const Context& ctx, const db::Database& db,
                                          std::string_view doc_id) {
  return db.From<KnowledgeDocument>(ctx).Where("doc_id = ?", doc_id);
}

// Returns whether a row changed.
Result<bool> SetStatus(const db::Query<KnowledgeDocument>& document, std::string_view status,
                       std::string_view error_message) {
  db::Assignments changes = {{"status", status}};
  if (!error_message.empty()) changes.push_back({"error_message", error_message});
  // False means either that no such document is live or that a condition added by the caller
  // failed; the two cannot be told apart here.
  return TRY(document.Update(changes)) > 0;
}

}  // namespace

Result<void> KnowledgeRepository::CreateDocument(const Context& ctx,
                                                 KnowledgeDocument& document) const {
  EnsureID(document.doc_id);
  return db_.Create(ctx, document);
}

Result<KnowledgeDocument> KnowledgeRepository::GetDocument(const Context& ctx,
                                                           std::string_view doc_id) const {
  return DocumentByID(ctx, db_, doc_id).First();
}

Result<KnowledgeDocument> KnowledgeRepository::FindDocumentByMD5(const Context& ctx,
                                                                 std::string_view kb_id,
                                                                 std::string_view md5) const {
  // The same content in another base is not a match.
  return db_.From<KnowledgeDocument>(ctx).Where("kb_id = ? AND md5 = ?", kb_id, md5).First();
}

Result<std::vector<KnowledgeDocument>> KnowledgeRepository::ListDocuments(
    const Context& ctx, std::string_view kb_id) const {
  return db_.From<KnowledgeDocument>(ctx)
      .Where("kb_id = ?", kb_id)
      .Order("created_at DESC, id DESC")
      .Find();
}

Result<std::vector<KnowledgeDocument>> KnowledgeRepository::ListDocumentsAll(
    const Context& ctx, std::string_view kb_id) const {
  return db_.From<KnowledgeDocument>(ctx).Unscoped().Where("kb_id = ?", kb_id).Find();
}

Result<void> KnowledgeRepository::UpdateDocumentStatus(const Context& ctx, std::string_view doc_id,
                                                       std::string_view status,
                                                       std::string_view error_message) const {
  TRY(SetStatus(DocumentByID(ctx, db_, doc_id), status, error_message));
  return {};
}

Result<bool> KnowledgeRepository::ClaimDocumentForProcessing(const Context& ctx,
                                                             std::string_view doc_id) const {
  // Each status of a processing under way has to be listed: one left out would let a second
  // processor claim a document that is being worked on.
  const std::vector<std::string> taken = {DocumentStatus::kReady,    DocumentStatus::kProcessing,
                                          DocumentStatus::kParsing,  DocumentStatus::kParsed,
                                          DocumentStatus::kChunking, DocumentStatus::kEmbedding};
  const auto claimable = DocumentByID(ctx, db_, doc_id).Where("status NOT IN ?", taken);
  // The check and the change are one UPDATE, so of two callers claiming at once only one gets
  // true; the other finds the status already changed. The empty message leaves an earlier error
  // message in place.
  return SetStatus(claimable, DocumentStatus::kProcessing, "");
}

Result<bool> KnowledgeRepository::AdvanceDocumentStatus(const Context& ctx, std::string_view doc_id,
                                                        std::string_view from, std::string_view to,
                                                        std::string_view error_message) const {
  // A processor that moves a document on from kParsing to kParsed gets false if something else has
  // changed the status meanwhile, and so learns that the document is no longer its own to advance.
  return SetStatus(DocumentByID(ctx, db_, doc_id).Where("status = ?", from), to, error_message);
}

Result<void> KnowledgeRepository::UpdateDocumentChunkCount(const Context& ctx,
                                                           std::string_view doc_id,
                                                           int64_t count) const {
  // Sets the total rather than adding to it, unlike the base's counters, so repeating the call
  // changes nothing.
  TRY(DocumentByID(ctx, db_, doc_id).Update({{"chunk_count", count}}));
  return {};
}

Result<void> KnowledgeRepository::DeleteDocument(const Context& ctx,
                                                 std::string_view doc_id) const {
  TRY(SoftDeleteDocumentIfPresent(ctx, doc_id));
  return {};
}

Result<bool> KnowledgeRepository::SoftDeleteDocumentIfPresent(const Context& ctx,
                                                              std::string_view doc_id) const {
  // A document already soft-deleted no longer matches, so a second call gives false.
  return TRY(DocumentByID(ctx, db_, doc_id).Delete()) > 0;
}

Result<DocumentDeletion> KnowledgeRepository::SoftDeleteDocumentWithCounts(
    const Context& ctx, std::string_view doc_id, std::string_view kb_id) const {
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<DocumentDeletion> {
    // Built on the transaction's handle, so that each call below takes part in it; the same
    // methods called on this object would commit on their own.
    const KnowledgeRepository store(tx);
    // This goes first as the gate: of two deletions at once, the later one finds no live row and
    // leaves here, so the counters are lowered only once.
    if (!TRY(store.SoftDeleteDocumentIfPresent(ctx, doc_id))) return DocumentDeletion();
    // Counted before the deletion, since deleted chunks are not counted. With 12 live chunks the
    // base loses 12 from chunk_count and 1 from doc_count. The base passed in must be the
    // document's own, as its counters are the ones lowered.
    const int64_t chunks = TRY(store.CountLiveChunksByDoc(ctx, doc_id));
    TRY(store.DeleteChunksByDoc(ctx, doc_id));
    TRY(store.UpdateChunkCount(ctx, kb_id, -chunks));
    TRY(store.UpdateDocCount(ctx, kb_id, -1));
    return DocumentDeletion{.deleted = true, .chunks = chunks};
  });
}

Result<void> KnowledgeRepository::HardDeleteDocument(const Context& ctx,
                                                     std::string_view doc_id) const {
  // The row first: a processing stores its chunks holding it, so the chunks are read only once
  // the processing has stored them or can store no more.
  return db_.Transaction(ctx, [&](const db::Database& tx) -> Result<void> {
    // Unscoped makes the deletion permanent and also reaches a document that was soft-deleted
    // before.
    TRY(DocumentByID(ctx, tx, doc_id).Unscoped().Delete());
    return KnowledgeRepository(tx).HardDeleteChunksByDoc(ctx, doc_id);
  });
}

}  // namespace loom::corvane::repository
