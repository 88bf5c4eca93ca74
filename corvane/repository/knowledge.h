#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/knowledge.h"
#include "corvane/repository/vector_search.h"

namespace loom::corvane::repository {

// A chunk found by a search.
struct SearchResult {
  std::string chunk_id;
  std::string kb_id;
  std::string content;
  std::string doc_name;
  double score = 0;  // 1 minus the cosine distance; 0 for a chunk without an embedding.
  std::string project_id;
  std::string source;
};
JSON_FIELDS(SearchResult, chunk_id, kb_id, content, doc_name, score, project_id, source);

// Whose knowledge is meant: a company's and, unless project_id is empty, that of one project of it.
// The company is a verified one. Without it only the project's own records count, found by the
// project alone, and none of any company's records without a project.
struct KnowledgeScope {
  std::string company_id;
  std::string project_id;
};

struct DocumentDeletion {
  bool deleted = false;  // False when the document was already gone.
  int64_t chunks = 0;
};

// The knowledge store: bases, their documents, the documents' chunks and case studies. Thread-safe.
//
// A Create fills an empty business id. A Get or Find of a missing row is ErrorKind::kNotFound; an
// update or a delete of one is no error. Deletes are soft unless they are called hard. An empty
// error_message keeps the stored one.
class KnowledgeRepository {
 public:
  static constexpr int64_t kDefaultTopK = 5;
  static constexpr double kDefaultProjectRatio = 0.7;

  // A search whose scope holds at most `exact_scan_most` rows compares the query with each of them.
  explicit KnowledgeRepository(db::Database db, int64_t exact_scan_most = kExactScanMost)
      : db_(std::move(db)), exact_scan_most_(exact_scan_most) {}

  // Bases.

  Result<void> CreateKnowledgeBase(const Context& ctx, model::KnowledgeBase& base) const;
  Result<model::KnowledgeBase> GetKnowledgeBase(const Context& ctx, std::string_view kb_id) const;
  // Newest first: the project's bases and the company's shared ones or, without a project, all of
  // the company's own.
  Result<std::vector<model::KnowledgeBase>> ListKnowledgeBases(const Context& ctx,
                                                               const KnowledgeScope& scope) const;
  // The rows that ListKnowledgeBases reads, none for a scope of neither company nor project, for a
  // list that reads them one at a time: a base may carry long texts.
  std::optional<db::Query<model::KnowledgeBase>> KnowledgeBasesOf(
      const Context& ctx, const KnowledgeScope& scope) const;
  // Leaves its documents and chunks to the caller.
  Result<void> DeleteKnowledgeBase(const Context& ctx, std::string_view kb_id) const;
  // The counters never fall below 0.
  Result<void> UpdateChunkCount(const Context& ctx, std::string_view kb_id, int64_t delta) const;
  Result<void> UpdateDocCount(const Context& ctx, std::string_view kb_id, int64_t delta) const;
  // Recounts one base, or all for an empty id, and gives how many had to be corrected.
  Result<int64_t> ReconcileKBCounts(const Context& ctx, std::string_view kb_id = "") const;

  // Documents. Only SoftDeleteDocumentWithCounts touches their chunks and the base's counters.

  Result<void> CreateDocument(const Context& ctx, model::KnowledgeDocument& document) const;
  Result<model::KnowledgeDocument> GetDocument(const Context& ctx, std::string_view doc_id) const;
  Result<model::KnowledgeDocument> FindDocumentByMD5(const Context& ctx, std::string_view kb_id,
                                                     std::string_view md5) const;
  // Newest first.
  Result<std::vector<model::KnowledgeDocument>> ListDocuments(const Context& ctx,
                                                              std::string_view kb_id) const;
  // Deleted ones too, in no order.
  Result<std::vector<model::KnowledgeDocument>> ListDocumentsAll(const Context& ctx,
                                                                 std::string_view kb_id) const;
  // Whatever the current status.
  Result<void> UpdateDocumentStatus(const Context& ctx, std::string_view doc_id,
                                    std::string_view status,
                                    std::string_view error_message = "") const;
  // Sets "processing" unless the document is ready or in one of the statuses of a processing under
  // way; one whose processor died is freed by the maintenance worker's reclaim.
  Result<bool> ClaimDocumentForProcessing(const Context& ctx, std::string_view doc_id) const;
  // Compare-and-set: false when the status is no longer `from`.
  Result<bool> AdvanceDocumentStatus(const Context& ctx, std::string_view doc_id,
                                     std::string_view from, std::string_view to,
                                     std::string_view error_message = "") const;
  Result<void> UpdateDocumentChunkCount(const Context& ctx, std::string_view doc_id,
                                        int64_t count) const;
  Result<void> DeleteDocument(const Context& ctx, std::string_view doc_id) const;
  Result<bool> SoftDeleteDocumentIfPresent(const Context& ctx, std::string_view doc_id) const;
  // Deletes the document and its chunks and lowers the counters of `kb_id`, all or nothing.
  Result<DocumentDeletion> SoftDeleteDocumentWithCounts(const Context& ctx, std::string_view doc_id,
                                                        std::string_view kb_id) const;
  // For good, with its chunks, also those that a processing stores meanwhile.
  Result<void> HardDeleteDocument(const Context& ctx, std::string_view doc_id) const;

  // Chunks. One whose vector is empty or missing is stored without an embedding.

  Result<void> CreateChunkWithVector(const Context& ctx, model::KnowledgeChunk& chunk,
                                     const Embedding& vector) const;
  // All or nothing.
  Result<void> BatchCreateChunksWithVector(const Context& ctx,
                                           std::vector<model::KnowledgeChunk>& chunks,
                                           const std::vector<Embedding>& vectors) const;
  Result<int64_t> CountLiveChunksByDoc(const Context& ctx, std::string_view doc_id) const;
  Result<void> DeleteChunksByDoc(const Context& ctx, std::string_view doc_id) const;
  Result<void> HardDeleteChunksByDoc(const Context& ctx, std::string_view doc_id) const;

  // Search, nearest first, over active bases. An empty query finds nothing.

  // The project's bases get `project_ratio` of the `top_k` places, and the company's shared bases
  // follow with the rest; neither fills the other's places. Without a project, all of the
  // company's own bases are searched.
  Result<std::vector<SearchResult>> SearchProjectFirst(
      const Context& ctx, const Embedding& query, const KnowledgeScope& scope, int64_t top_k,
      double project_ratio = kDefaultProjectRatio) const;
  // Checks no access: pass only bases that the requester may see.
  Result<std::vector<SearchResult>> SearchSimple(const Context& ctx, const Embedding& query,
                                                 const std::vector<std::string>& kb_ids,
                                                 int64_t top_k) const;

  // Case studies.

  Result<void> CreateCaseStudy(const Context& ctx, model::CaseStudy& study,
                               const Embedding& vector) const;
  // Counts a use of every hit; the hits carry the count from before.
  Result<std::vector<model::CaseStudy>> SearchCaseStudies(const Context& ctx,
                                                          const Embedding& query,
                                                          const KnowledgeScope& scope,
                                                          int64_t top_k) const;

 private:
  db::Database db_;
  int64_t exact_scan_most_;
};

}  // namespace loom::corvane::repository
