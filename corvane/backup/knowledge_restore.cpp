/*
 * Rebuilds knowledge bases and documents from an export, under new ids. RestoreKnowledgeBase reads
 * the entries, drops those without content, checks that the rest name a company and takes room for
 * their files. One transaction then runs Importer, which writes each document's file through
 * RestoredFiles and its row after it. RestoredFiles deletes what it wrote unless Keep is called,
 * which happens once the transaction has succeeded, so that rows and files come or go together.
 */
#include "corvane/backup/knowledge_restore.h"

#include <algorithm>
#include <limits>
#include <map>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/encoding.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/backup/knowledge_export.h"
#include "corvane/model/knowledge.h"

namespace loom::corvane::backup {
namespace {

using model::DocumentStatus, model::KnowledgeBase, model::KnowledgeDocument;
using Entries = std::vector<KnowledgeBaseEntry>;

constexpr size_t kMaxNameBytes = 200;

// Reduces a name from the backup to a bare file name: "../docs/a.txt" becomes "a.txt". Without a
// separator, find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased. A name such
// as "docs/" ends up empty and is refused.
Result<std::string> SanitizeRestoreDocName(std::string_view given) {
  std::string name = Trim(given);
  name.erase(0, name.find_last_of("/\\") + 1);
  // Taken as unsigned, the bytes of non-ASCII UTF-8 characters lie above the control range and
  // stay; as signed ones they could compare below a space.
  std::ranges::replace_if(name, [](unsigned char c) { return c < ' ' || c == '\x7f'; }, '_');
  if (IsOneOf(name, {"", ".", ".."})) return Errorf("非法备份文档名: {}", Quote(given));
  return TailBytes(name, kMaxNameBytes);
}

// Compares the real paths of both, so a link in the folder that leads outside is refused even
// where the name itself has no separator. The real path is returned, and it is what the document's
// row stores.
Result<std::string> GuardPathWithinDir(std::string_view folder, std::string_view name) {
  const std::string root = TRY(os::AbsolutePath(folder), "resolve restore dir");
  const std::string path = os::JoinPath(root, name);
  TRY(os::RejectSpecialForms(path));
  const std::string real_root = TRY(os::ResolveReal(root), "cannot resolve restore dir real path");
  const std::string real_path = TRY(os::ResolveReal(path), "cannot resolve restore file real path");
  if (os::WithinRoot(real_root, real_path)) return real_path;
  return Errorf("restore path escapes target directory: {}", Quote(name));
}

// Chunks are not restored, so a document that was ready or needed review starts over as uploaded.
// One exported in mid-processing becomes an error, since the restored copy has no run at work on
// it; other states pass unchanged.
std::string RestoredStatus(const std::string& exported) {
  if (IsOneOf(exported, {DocumentStatus::kReady, DocumentStatus::kNeedsReview})) {
    return DocumentStatus::kUploaded;
  }
  return exported == DocumentStatus::kProcessing ? DocumentStatus::kError : exported;
}

Result<Entries> ReadEntries(const std::string& path) {
  const std::string text =
      TRY(os::ReadFile(path, std::numeric_limits<size_t>::max() / 2), "读取知识库备份失败");
  auto file = TRY(json::Decode<KnowledgeBaseExport>(text), "解析知识库备份失败");
  if (file.entries && !file.entries->empty()) return *std::move(file.entries);
  return Errorf("还原知识库失败：备份内容为空（entries=0，文件={}），无可还原内容", path);
}

// Covers documents whose file could not be read, had no path or was empty, since all three export
// no content. Gives how many were dropped.
int64_t DropEmptyEntries(Entries& entries) {
  return static_cast<int64_t>(std::erase_if(entries, [](const KnowledgeBaseEntry& entry) {
    if (!entry.content.empty() || !entry.content_base64.empty()) return false;
    log::Warn("restore kb: entry has no content, skipped",
              {{"doc", entry.document_name}, {"base", entry.base_name}});
    return true;
  }));
}

Result<void> CheckOwnership(const Entries& entries) {
  const auto orphan = std::ranges::find(entries, "", &KnowledgeBaseEntry::company_id);
  if (orphan == entries.end()) return {};
  return Errorf(
      "还原知识库失败：备份条目缺少归属元信息 company_id（库={} 文档={}），还原后将无法被分层检索命中，拒绝落库",
      Quote(orphan->base_name), Quote(orphan->document_name));
}

// The files of one restore, which are removed again unless it succeeds.
class RestoredFiles {
 public:
  explicit RestoredFiles(std::string folder) : folder_(std::move(folder)) {}

  // Never replaces a file, since an earlier document may point to it.
  Result<std::string> Save(std::string_view name, std::string_view content) {
    TRY(os::MakePrivateDirectories(folder_));
    std::string path = TRY(GuardPathWithinDir(folder_, name));
    // Also met within one export, where two documents share a name: the second gets a generated
    // prefix, and the new path is checked again.
    if (os::Exists(path)) {
      path = TRY(GuardPathWithinDir(folder_, fmt::format("{}_{}", crypto::ShortId(""), name)));
    }
    TRY(os::WriteFileExclusive(path, content, os::kPrivateFileMode));
    // Registered after the write, so a file that this restore did not write is not removed. The
    // path is copied, as the removal outlives this call.
    removals_.emplace_back([path] { std::ignore = os::Remove(path); });
    return path;
  }

  void Keep() { std::ranges::for_each(removals_, &ScopeExit::Dismiss); }

 private:
  const std::string folder_;
  std::vector<ScopeExit> removals_;
};

// Writes the rows of one restore within its transaction.
class Importer {
 public:
  Importer(const Context& ctx, const db::Database& tx, RestoredFiles& files, uint64_t project_id)
      : ctx_(ctx), tx_(tx), files_(files), project_id_(std::to_string(project_id)) {}

  // What the rows that it wrote keep, by the project that each counts to.
  const std::map<std::string, uint64_t>& Kept() const { return kept_; }

  // Gives the number of bases that it created.
  Result<int64_t> Import(const Entries& entries) {
    for (const KnowledgeBaseEntry& entry : entries) TRY(AddDocument(entry, *TRY(BaseOf(entry))));
    // The counts are final only now that every entry has been added; the rows were created before
    // their documents.
    for (const auto& [group, base] : bases_) {
      TRY(tx_.From<KnowledgeBase>(ctx_).WhereID(base.id).Update({{"doc_count", base.doc_count}}),
          "回写知识库 {} doc_count 失败", base.kb_id);
    }
    return std::ssize(bases_);
  }

 private:
  // Entries share a base by its exported id, or by name where they have none: two without an id
  // under "Manuals" both use the key "name:Manuals". The pointer stays valid as bases_ grows,
  // because std::map does not move its elements.
  Result<KnowledgeBase*> BaseOf(const KnowledgeBaseEntry& entry) {
    const bool has_id = !entry.base_id.empty();
    const auto [place, is_new] =
        bases_.try_emplace(has_id ? entry.base_id : "name:" + entry.base_name);
    KnowledgeBase& base = place->second;
    if (!is_new) return &base;

    // The exported id serves for grouping alone; the new row gets a fresh one. A base with an
    // exported id returns to its exported project, one without goes to the project of the backup's
    // record.
    base = {.kb_id = crypto::NewUuid(),
            .name = entry.base_name,
            .description = entry.base_description,
            .kb_type = FirstNonEmpty({entry.kb_type, model::KnowledgeBaseType::kProject}),
            .company_id = entry.company_id,
            .project_id = has_id ? entry.base_project_id : project_id_,
            .is_shared = entry.is_shared,
            .status = model::KnowledgeBaseStatus::kActive};
    TRY(tx_.Create(ctx_, base), "还原知识库 {} 失败", entry.base_name);
    kept_[base.project_id] += base.name.size() + base.description.size();
    return &base;
  }

  Result<void> AddDocument(const KnowledgeBaseEntry& entry, KnowledgeBase& base) {
    const std::string name = TRY(SanitizeRestoreDocName(entry.document_name), "还原文档失败");
    std::string content = entry.content;
    if (!entry.content_base64.empty()) {
      content = TRY(crypto::Base64Decode(entry.content_base64), "还原文档 {} 失败", name);
    }
    const std::string path = TRY(files_.Save(name, content), "还原文档 {} 失败", name);
    TRY(tx_.Create(ctx_, KnowledgeDocument{.doc_id = crypto::NewUuid(),
                                           .kb_id = base.kb_id,
                                           .company_id = entry.company_id,
                                           .project_id = base.project_id,
                                           .file_name = name,
                                           .file_type = entry.document_type,
                                           .file_size = std::ssize(content),
                                           .file_path = path,
                                           .status = RestoredStatus(entry.document_status)}),
        "还原文档 {} 失败", entry.document_name);
    // Counts text in the row, not the file's content, which FileBytesOf weighs: "a.txt" of type
    // "txt" at a path of 40 bytes adds 48.
    kept_[base.project_id] += name.size() + entry.document_type.size() + path.size();
    ++base.doc_count;
    return {};
  }

  const Context& ctx_;
  const db::Database& tx_;
  RestoredFiles& files_;
  const std::string project_id_;
  std::map<std::string, KnowledgeBase> bases_;
  std::map<std::string, uint64_t> kept_;
};

// The bytes that the entries' files take, or a little more.
uint64_t FileBytesOf(const Entries& entries) {
  uint64_t bytes = 0;
  for (const KnowledgeBaseEntry& entry : entries) {
    // Base64 takes four characters for three bytes, and padding is not deducted: "QQ==" holds one
    // byte but counts as 3.
    bytes += entry.content_base64.empty() ? entry.content.size()
                                          : (entry.content_base64.size() + 3) / 4 * 3;
  }
  return bytes;
}

}  // namespace

Result<KnowledgeCounts> RestoreKnowledgeBase(const Context& ctx, const db::Database& db,
                                             const Storage& storage, const config::StoreRoom& room,
                                             const repository::KeptRows* rows,
                                             const model::BackupRecord& record) {
  Entries entries = TRY(ReadEntries(record.file_path));
  KnowledgeCounts counts{.skipped_docs = DropEmptyEntries(entries)};
  if (entries.empty()) {
    return Errorf("还原知识库失败：备份中 {} 个文档全部缺少原文，无可还原内容（文件={}）",
                  counts.skipped_docs, record.file_path);
  }
  TRY(CheckOwnership(entries));
  counts.docs_count = std::ssize(entries);
  counts.truncated_docs = std::ranges::count(entries, true, &KnowledgeBaseEntry::content_truncated);

  // Held until the rows that count the files are committed.
  const auto held =
      TRY(room.For(ctx, std::to_string(record.project_id), FileBytesOf(entries)), "还原知识库失败");
  // Declared outside the transaction, so that it outlives a rollback and then removes the files.
  RestoredFiles files(os::JoinPath(storage.RestoreDir(), fmt::format("kb_{}", record.project_id)));
  // The commit is not cancelled: the files must stay exactly when the rows do.
  std::map<std::string, uint64_t> kept;
  counts.bases_count =
      TRY(db.Transaction(ctx.Detached(), [&](const db::Database& tx) -> Result<int64_t> {
        // Uses ctx itself, not the detached one, so a cancel can still stop the work before the
        // commit.
        Importer importer(ctx, tx, files, record.project_id);
        const int64_t bases = TRY(importer.Import(entries));
        kept = importer.Kept();
        return bases;
      }));
  files.Keep();
  // The rows are the restore's own, weighed by their files: counted as they are committed.
  if (rows != nullptr) {
    // Added under each base's own project, which may differ from the record's.
    for (const auto& [project, bytes] : kept) rows->Add(project, bytes);
  }
  log::Info("knowledge base restore completed", {{"project_id", record.project_id},
                                                 {"bases", counts.bases_count},
                                                 {"docs", counts.docs_count},
                                                 {"skipped", counts.skipped_docs},
                                                 {"truncated", counts.truncated_docs}});
  return counts;
}

}  // namespace loom::corvane::backup
