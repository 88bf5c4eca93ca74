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

Result<void> AttachContent(const KnowledgeDocument& document, KnowledgeBaseEntry& entry) {
  if (document.file_path.empty()) return {};
  const std::string bytes = TRY(os::ReadFile(document.file_path));
  if (IsValidUtf8(bytes)) {
    entry.content = CutBytes(bytes, kMaxTextBytes);
    entry.content_truncated = bytes.size() > kMaxTextBytes;
  } else {
    entry.content_base64 = crypto::Base64Encode(bytes);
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
