#include "corvane/service/knowledge/pipeline.h"

#include "base/core/utf8.h"
#include "base/crypto/digest.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/heap.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/service/knowledge/file_type.h"

namespace loom::corvane::knowledge {
namespace {

constexpr size_t kMaxNameChars = 255;
// With the document id before it, a name stays within the 255 bytes of common file systems.
constexpr size_t kMaxStoredNameBytes = 230;

config::KnowledgeConfig WithDefaults(config::KnowledgeConfig config) {
  const config::KnowledgeConfig defaults;
  if (config.upload_dir.empty()) return defaults;
  if (config.embed_batch_size <= 0) config.embed_batch_size = defaults.embed_batch_size;
  if (config.max_document_chunks <= 0) config.max_document_chunks = defaults.max_document_chunks;
  return config;
}

// The project that a row counts to: its own, else the one that it was charged to.
const std::string& ChargedOr(const std::string& project_id, const std::string& charged) {
  return project_id.empty() ? charged : project_id;
}

void RemoveIfWithin(const std::string& directory, const std::string& file) {
  const auto path = os::AbsolutePath(file);
  if (file.empty() || !path || *path == directory || !os::WithinRoot(directory, *path)) return;
  std::ignore = os::Remove(*path);
}

}  // namespace

KnowledgePipeline::KnowledgePipeline(db::Database db, const llm::EmbeddingRouter& embedder,
                                     config::KnowledgeConfig config, const config::StoreRoom& room,
                                     const config::RowRoom& rows, std::string restore_dir,
                                     const Clock& clock)
    : db_(std::move(db)),
      store_(db_),
      embedder_(embedder),
      config_(WithDefaults(std::move(config))),
      room_(room),
      rows_(rows),
      restore_dir_(std::move(restore_dir)),
      clock_(clock) {}

Result<void> KnowledgePipeline::CreateKnowledgeBase(const Context& ctx,
                                                    model::KnowledgeBase& base) const {
  // A company's base is no project's: its row counts to the project whose request makes it.
  if (base.project_id.empty()) base.charged_project_id = rows_.ChargedTo(ctx);
  const uint64_t kept =
      base.name.size() + base.description.size() + (base.config ? base.config->size() : 0);
  return rows_.Keep(ctx, ChargedOr(base.project_id, base.charged_project_id), kept,
                    [&] { return store_.CreateKnowledgeBase(ctx, base); });
}

Result<void> KnowledgePipeline::CheckSize(int64_t bytes) const {
  if (bytes <= config_.max_file_size) return {};
  return Error(kErrFileTooLarge)
      .Reword(fmt::format("file size exceeds limit {} bytes", config_.max_file_size));
}

Result<std::string> KnowledgePipeline::UploadDocument(const Context& ctx,
                                                      const model::KnowledgeBase& base,
                                                      std::string_view file_name,
                                                      std::string_view content) const {
  TRY(CheckSize(std::ssize(content)));
  // In turn with the base's other uploads and its delete: content that two bring at once is stored
  // once, and a base deleted meanwhile takes nothing.
  const auto turn = TRY(bases_.Lock(ctx, base.kb_id));
  if (const auto live = store_.GetKnowledgeBase(ctx, base.kb_id); !live) {
    if (live.error().Is(ErrorKind::kNotFound)) return Errorf(kErrBaseGone, "{}", base.kb_id);
    return live.error().Wrap("get knowledge base");
  }
  return Store(ctx, base, file_name, content);
}

Result<std::string> KnowledgePipeline::Store(const Context& ctx, const model::KnowledgeBase& base,
                                             std::string_view file_name,
                                             std::string_view content) const {
  const std::string md5 = crypto::Md5Hex(content);
  if (const auto known = store_.FindDocumentByMD5(ctx, base.kb_id, md5)) {
    log::Info("document already exists (dedup)", {{"doc_id", known->doc_id}, {"md5", md5}});
    return known->doc_id;
  }

  // A company's base is no project's: its uploads count to the project whose request brings them.
  const std::string charged = base.project_id.empty() ? rows_.ChargedTo(ctx) : "";
  const std::string& project = ChargedOr(base.project_id, charged);
  const std::string doc_id = fmt::format("doc_{}", clock_.Now().UnixNano());
  const std::string name = os::BaseName(RepairUtf8(file_name));
  model::KnowledgeDocument document{
      .charged_project_id = charged,
      .doc_id = doc_id,
      .kb_id = base.kb_id,
      .company_id = base.company_id,
      .project_id = base.project_id,
      .file_name = CutChars(name, kMaxNameChars),
      .file_type = DetectFileType(file_name),
      .file_size = std::ssize(content),
      .file_path =
          os::JoinPath(config_.upload_dir, doc_id + "_" + TailBytes(name, kMaxStoredNameBytes)),
      .md5 = md5,
      .status = model::DocumentStatus::kUploaded};
  // The file is counted by its row's size of it, the row by its texts.
  const uint64_t row = document.file_name.size() + document.file_type.size() +
                       document.file_path.size() + document.md5.size();
  const auto room = TRY(room_.For(ctx, project, content.size() + row), "save file");
  TRY(os::MakePrivateDirectories(config_.upload_dir), "create upload dir");
  TRY(os::WriteFileExclusive(document.file_path, content, os::kPrivateFileMode), "save file");

  // Were the insert cancelled as it commits, its row would lose its file.
  TRY(Record(ctx.Detached(), std::move(document)));
  rows_.Stored(project, row);
  return doc_id;
}

Result<void> KnowledgePipeline::Record(const Context& ctx,
                                       model::KnowledgeDocument document) const {
  if (const auto created = store_.CreateDocument(ctx, document); !created) {
    std::ignore = os::Remove(document.file_path);
    return created.error().Wrap("create document record");
  }
  const auto counted = store_.UpdateDocCount(ctx, document.kb_id, 1);
  log::ErrorIfFailed(counted, "update kb doc_count failed", {{"doc_id", document.doc_id}});
  TRY(counted, "update kb doc_count");
  return {};
}

Result<void> KnowledgePipeline::ProcessDocument(const Context& ctx, std::string_view doc_id) const {
  // A second caller finds the document as the first left it, as it would after it.
  const auto turn = TRY(processing_.Lock(ctx, doc_id));
  auto document = TRY(store_.GetDocument(ctx, doc_id), "get document");
  if (document.status == model::DocumentStatus::kReady) {
    log::Info("document already ready, skip reprocess", {{"doc_id", doc_id}});
    return {};
  }
  auto processed =
      Processing(ctx, db_, rows_, embedder_, config_, parsing_, std::move(document)).Run();
  // A large document leaves much of the heap free, which would otherwise stay the engine's.
  os::GiveBackFreeMemory();
  return processed;
}

Result<void> KnowledgePipeline::DeleteKnowledgeBase(const Context& ctx,
                                                    std::string_view kb_id) const {
  const auto turn = TRY(bases_.Lock(ctx, kb_id));
  const auto documents = TRY(store_.ListDocumentsAll(ctx, kb_id), "list kb documents");
  const auto directory = TRY(os::AbsolutePath(config_.upload_dir), "resolve upload dir");
  // A restored base's files go with it too: no row would count them or name them any more.
  const auto restored = TRY(os::AbsolutePath(restore_dir_), "resolve restore dir");
  for (const auto& document : documents) {
    const std::string& id = document.doc_id;
    // The row before the file: a processing that finds no file then finds no document either.
    TRY(store_.HardDeleteDocument(ctx, id), "hard delete doc {}", id);
    RemoveIfWithin(directory, document.file_path);
    RemoveIfWithin(restored, document.file_path);
  }
  return store_.DeleteKnowledgeBase(ctx, kb_id);
}

}  // namespace loom::corvane::knowledge
