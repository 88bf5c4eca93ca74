/*
 * Exports a project's knowledge bases as one JSON file. BackupKnowledgeBase queries the bases, and
 * ExportBase turns each of their documents into an entry made of the row's fields from Describe, a
 * chunk count and the file's beginning from AttachContent. Everything is gathered in memory first,
 * so a failed query ends the export with nothing written.
 */
#include "corvane/backup/knowledge_export.h"

#include "base/core/utf8.h"
#include "base/crypto/encoding.h"
#include "base/log/log.h"
#include "base/os/file.h"
#include "corvane/model/knowledge.h"

namespace loom::corvane::backup {
namespace {

using model::KnowledgeBase, model::KnowledgeDocument;

constexpr size_t kMaxTextBytes = 100'000;

// Leaves the content fields and chunk_count at their defaults for ExportBase to fill. The base's
// fields are repeated in each entry, as a restore rebuilds the bases from the entries alone.
KnowledgeBaseEntry Describe(const KnowledgeBase& base, const KnowledgeDocument& document) {
  return {.base_id = base.kb_id,
          .base_name = base.name,
          .base_description = base.description,
          .company_id = base.company_id,
          .kb_type = base.kb_type,
          .base_project_id = base.project_id,
          .is_shared = base.is_shared,
          .document_id = document.doc_id,
          .document_name = document.file_name,
          .document_type = document.file_type,
          .document_status = document.status,
          .created_at = document.created_at.Rfc3339(),
          .updated_at = document.updated_at.Rfc3339()};
}

// Whether `head`, the start of a file, is text: UTF-8 up to a character boundary at or past the
// cut. A character that the cut splits is whole in the bytes read past it.
bool IsText(std::string_view head) {
  if (head.size() <= kMaxTextBytes) return IsValidUtf8(head);
  // A three-byte character that starts at offset 99,999 makes the prefixes of 100,000 and 100,001
  // bytes invalid and that of 100,002 valid. A split character needs at most three bytes past the
  // cut, which the four extra ones cover.
  for (size_t end = kMaxTextBytes; end <= head.size(); ++end) {
    if (IsValidUtf8(head.substr(0, end))) return true;
  }
  return false;
}

Result<void> AttachContent(const KnowledgeDocument& document, KnowledgeBaseEntry& entry) {
  // Having no file path is a success, so such a document is not counted in content_missing_docs.
  if (document.file_path.empty()) return {};
  // Only what the export keeps is read, and a few bytes more to tell text from binary at the cut.
  const std::string head = TRY(os::ReadFilePart(document.file_path, kMaxTextBytes + 4));
  // A file of exactly 100,000 bytes is whole, one of 100,001 is not.
  entry.content_truncated = head.size() > kMaxTextBytes;
  if (IsText(head)) {
    entry.content = CutBytes(head, kMaxTextBytes);
  } else {
    // Binary data is cut at the exact byte, having no characters to keep whole.
    entry.content_base64 = crypto::Base64Encode(std::string_view(head).substr(0, kMaxTextBytes));
  }
  return {};
}

Result<void> ExportBase(const Context& ctx, const db::Database& db, const KnowledgeBase& base,
                        KnowledgeBaseExport& file) {
  const auto documents =
      TRY(db.From<KnowledgeDocument>(ctx).Where("kb_id = ?", base.kb_id).Order("id").Find(),
          "query knowledge documents of kb {}", base.kb_id);
  for (const KnowledgeDocument& document : documents) {
    KnowledgeBaseEntry entry = Describe(base, document);
    entry.chunk_count =
        TRY(db.From<model::KnowledgeChunk>(ctx).Where("doc_id = ?", document.doc_id).Count(),
            "count chunks of doc {}", document.doc_id);
    if (!log::WarnIfFailed(AttachContent(document, entry), "kb backup: document content unreadable",
                           {{"doc_id", document.doc_id}, {"path", document.file_path}})) {
      ++file.content_missing_docs;
    }
    // Stays null until a first document turns up, in whichever base that is.
    if (!file.entries) file.entries.emplace();
    file.entries->push_back(std::move(entry));
    ++file.total_docs;
  }
  return {};
}

}  // namespace

Result<BackupFile> BackupKnowledgeBase(const Context& ctx, const db::Database& db,
                                       const Storage& storage, uint64_t project_id) {
  const auto bases = TRY(db.From<KnowledgeBase>(ctx)
                             .Where("project_id = ?", std::to_string(project_id))
                             .Order("id")
                             .Find(),
                         "query knowledge bases");
  // Bases without documents count in total_bases but leave no entry, so a restore does not bring
  // them back.
  KnowledgeBaseExport file{.project_id = project_id,
                           .exported_at = db.Now().Rfc3339(),
                           .total_bases = std::ssize(bases)};
  for (const KnowledgeBase& base : bases) TRY(ExportBase(ctx, db, base, file));

  const std::string encoded = Json(file).EncodeIndented();
  const std::string path =
      TRY(storage.SaveBackup(project_id, "kb_backup", encoded), "save kb backup");
  const BackupFile finished = TRY(FinalizeBackupFile(path, std::ssize(encoded), "知识库"));
  log::Info("knowledge base backup completed", {{"project_id", project_id},
                                                {"path", path},
                                                {"size", finished.size},
                                                {"bases", file.total_bases},
                                                {"docs", file.total_docs},
                                                {"entries", file.total_docs},
                                                {"content_missing", file.content_missing_docs}});
  return finished;
}

}  // namespace loom::corvane::backup
