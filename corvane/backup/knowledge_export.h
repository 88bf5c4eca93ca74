#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/backup/storage.h"

namespace loom::corvane::backup {

// One document, with the fields of its base.
struct KnowledgeBaseEntry {
  std::string base_id;
  std::string base_name;
  std::string base_description;
  std::string company_id;
  std::string kb_type;
  std::string base_project_id;
  bool is_shared = false;
  std::string document_id;
  std::string document_name;
  std::string document_type;
  std::string document_status;
  std::string content;         // The beginning of a file that is UTF-8 text.
  std::string content_base64;  // Any other file, cut to as many bytes as a text is.
  bool content_truncated = false;
  int64_t chunk_count = 0;
  std::string created_at;
  std::string updated_at;
};
JSON_FIELDS(KnowledgeBaseEntry, base_id, base_name, base_description, company_id, kb_type,
            base_project_id, is_shared, document_id, document_name, document_type, document_status,
            content, OMIT_EMPTY(content_base64, content_truncated), chunk_count, created_at,
            updated_at);

// The file of a knowledge-base backup.
struct KnowledgeBaseExport {
  uint64_t project_id = 0;
  std::string exported_at;
  int64_t total_bases = 0;
  int64_t total_docs = 0;
  int64_t content_missing_docs = 0;
  std::optional<std::vector<KnowledgeBaseEntry>> entries;  // Null when there are no documents.
};
JSON_FIELDS(KnowledgeBaseExport, project_id, exported_at, total_bases, total_docs,
            content_missing_docs, entries);

// Exports the documents of the project's bases. One whose file cannot be read is counted, and
// exported without content.
Result<BackupFile> BackupKnowledgeBase(const Context& ctx, const db::Database& db,
                                       const Storage& storage, uint64_t project_id);

}  // namespace loom::corvane::backup
