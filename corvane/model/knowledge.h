#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"

namespace loom::corvane::model {

// Whose knowledge a base holds.
struct KnowledgeBaseType {
  static constexpr auto kCompany = "company";
  static constexpr auto kProject = "project";
  static constexpr auto kShared = "shared";
};

// Only active bases are searched.
struct KnowledgeBaseStatus {
  static constexpr auto kActive = "active";
};

// A knowledge base of a company or of one of its projects.
struct KnowledgeBase {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request made it, where it belongs to no
  // project, whose take of the host it counts in; empty otherwise and for what came before. Never
  // shown.
  std::string charged_project_id;
  std::string kb_id;
  std::string name;
  std::string description;
  std::string kb_type;  // A KnowledgeBaseType.
  std::string company_id;
  std::string project_id;             // Empty if the whole company shares it.
  bool is_shared = false;             // A company's base that its projects may search.
  int64_t doc_count = 0;              // Of live documents.
  int64_t chunk_count = 0;            // Of live chunks.
  std::string status;                 // A KnowledgeBaseStatus.
  std::optional<std::string> config;  // JSON object.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<KnowledgeBase>& Table();
};

// The steps of processing, in order. A degraded parse ends in `kNeedsReview`; `kError` is retried
// later and becomes `kFailed` when the retries are used up.
struct DocumentStatus {
  static constexpr auto kUploaded = "uploaded";
  static constexpr auto kProcessing = "processing";
  static constexpr auto kParsing = "parsing";
  static constexpr auto kParsed = "parsed";
  static constexpr auto kChunking = "chunking";
  static constexpr auto kEmbedding = "embedding";
  static constexpr auto kReady = "ready";
  static constexpr auto kNeedsReview = "needs_review";
  static constexpr auto kError = "error";
  static constexpr auto kFailed = "failed";
};

// A document in a knowledge base.
struct KnowledgeDocument {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it, where it belongs to no
  // project, whose take of the host it counts in; empty otherwise and for what came before. Never
  // shown.
  std::string charged_project_id;
  std::string doc_id;
  std::string kb_id;
  std::string company_id;
  std::string project_id;
  std::string file_name;
  std::string file_type;
  int64_t file_size = 0;  // In bytes.
  std::string file_path;
  std::string md5;  // In hex; finds duplicates within one base.
  int64_t chunk_count = 0;
  std::string status;  // A DocumentStatus.
  std::string error_message;
  int64_t retry_count = 0;
  std::optional<std::string> metadata;  // JSON object.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<KnowledgeDocument>& Table();
};

// A piece of a document's text. The migration adds the vector column `embedding` to its table.
struct KnowledgeChunk {
  uint64_t id = 0;
  // On an engine of several projects, the project whose request wrote it, where it belongs to no
  // project, whose take of the host it counts in; empty otherwise and for what came before. Never
  // shown.
  std::string charged_project_id;
  std::string chunk_id;
  std::string kb_id;
  std::string company_id;
  std::string project_id;
  std::string doc_id;
  std::string doc_name;
  int64_t chunk_index = 0;
  std::string content;
  int64_t token_count = 0;
  std::string source;
  std::string metadata;  // JSON object.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<KnowledgeChunk>& Table();
};

// A request with its best output, kept as a worked example. The migration adds the vector column
// `embedding` to its table.
struct CaseStudy {
  uint64_t id = 0;
  std::string case_id;
  std::string company_id;
  std::string project_id;  // Empty if the whole company shares it.
  std::string task_type;
  std::string agent_role;
  std::string original_req;
  std::string best_output;
  std::string original_output;
  std::string feedback_type;
  std::string tags;          // JSON list.
  double quality_score = 0;  // From 0.00 to 9.99.
  int64_t usage_count = 0;
  std::string source_session;
  std::string metadata;  // JSON object.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<CaseStudy>& Table();
};

}  // namespace loom::corvane::model
