#include "corvane/edge/knowledge_intake.h"

#include "base/log/log.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "corvane/service/knowledge/file_type.h"

namespace loom::corvane::edge {

void KnowledgeIntake::IngestDelivery(const Context& ctx, model::EdgeDocument& document,
                                     std::string_view title) const {
  if (!log::WarnIfFailed(Ingest(ctx, document, title),
                         "edge upload: kb intake failed (kept stored)",
                         {{"doc_id", document.doc_id}, {"kb_id", document.kb_id}})) {
    return;
  }
  log::WarnIfFailed(MarkIngested(ctx.Detached(), document), "edge upload: mark ingested failed",
                    {{"doc_id", document.doc_id}});
  log::Info("edge upload: ingested into knowledge pipeline", {{"doc_id", document.doc_id},
                                                              {"kb_doc_id", document.kb_doc_id},
                                                              {"chunks", document.chunk_count}});
}

Result<void> KnowledgeIntake::RetryStoredDocument(const Context& ctx,
                                                  model::EdgeDocument document) const {
  TRY(Ingest(ctx, document, document.file_name));
  // Once the base holds the document, a caller that stops must not leave it to be ingested twice.
  return MarkIngested(ctx.Detached(), document);
}

Result<void> KnowledgeIntake::Ingest(const Context& ctx, model::EdgeDocument& document,
                                     std::string_view title) const {
  constexpr Duration kTimeLimit = 60s;
  const auto base =
      TRY(FindOwnBase(ctx, document.kb_id), "edge intake: kb {} not found", document.kb_id);
  const Content content = TRY(ChooseContent(document, title));

  const Context limited = ctx.WithTimeout(kTimeLimit);
  document.kb_doc_id = TRY(pipeline_.UploadDocument(limited, base, content.name, content.bytes),
                           "edge intake: create kb document");
  log::WarnIfFailed(pipeline_.ProcessDocument(limited, document.kb_doc_id),
                    "edge intake: process document failed (kept uploaded for retry)",
                    {{"kb_doc_id", document.kb_doc_id}});
  const auto processed = pipeline_.store().GetDocument(ctx, document.kb_doc_id);
  document.chunk_count = processed ? processed->chunk_count : 0;
  return {};
}

Result<model::KnowledgeBase> KnowledgeIntake::FindOwnBase(const Context& ctx,
                                                          std::string_view kb_id) const {
  return db_.From<model::KnowledgeBase>(ctx)
      .Where("kb_id = ? AND project_id = ? AND project_id <> ''", kb_id, project_id_)
      .First();
}

Result<KnowledgeIntake::Content> KnowledgeIntake::ChooseContent(const model::EdgeDocument& document,
                                                                std::string_view title) const {
  if (!document.clean_text.empty()) {
    std::string name(title.empty() ? clock_.Now().Format("edge-text-%Y%m%d-%H%M%S") : title);
    // The pipeline picks its parser by the name, and this is no longer the file that was named.
    if (knowledge::IsBinaryType(knowledge::DetectFileType(name))) name += ".txt";
    return Content{std::move(name), document.clean_text};
  }
  if (document.file_path.empty()) {
    return Errorf("edge intake: no content (clean_text/srcPath both empty)");
  }
  std::string bytes = TRY(os::ReadFile(document.file_path), "edge intake: open stored file");
  return Content{os::BaseName(document.file_path), std::move(bytes)};
}

Result<void> KnowledgeIntake::MarkIngested(const Context& ctx,
                                           const model::EdgeDocument& document) const {
  TRY(db_.From<model::EdgeDocument>(ctx)
          .Where("doc_id = ?", document.doc_id)
          .Update({{"kb_doc_id", document.kb_doc_id},
                   {"chunk_count", document.chunk_count},
                   {"status", model::EdgeDocumentStatus::kIngested}}));
  return {};
}

}  // namespace loom::corvane::edge
