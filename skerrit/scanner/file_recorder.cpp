#include "skerrit/scanner/file_recorder.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/log/log.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "skerrit/document/clean_text.h"
#include "skerrit/document/parser.h"
#include "skerrit/pathsafe/within_dirs.h"

namespace loom::skerrit::scanner {
namespace {

constexpr size_t kFileIDLength = 32;
constexpr size_t kMaxLocalContentChars = 50'000;
constexpr std::string_view kTruncated = "\n...[truncated]";

std::string GenerateFileID(const os::FileInfo& file) {
  return crypto::Sha256Hex(fmt::format("{}|{}", file.path, file.size)).substr(0, kFileIDLength);
}

Result<std::string> ComputeFileHash(const std::string& path) {
  crypto::Hasher hasher(crypto::Algorithm::kSha256);
  TRY(os::ReadFileChunks(path, [&](std::string_view chunk) -> Result<void> {
    hasher.Update(chunk);
    return {};
  }));
  return crypto::HexEncode(hasher.Finish());
}

std::string WithSlashes(std::string_view path) { return ReplaceAll(path, "\\", "/"); }

}  // namespace

void FileRecorder::ProcessFile(const std::string& path) const {
  const std::optional<os::FileInfo> info = Admit(path);
  if (!info) return;
  const Result<std::string> hash = ComputeFileHash(info->path);
  if (!log::ErrorIfFailed(hash, "compute hash failed", {{"file", info->path}})) return;

  model::ScanFile file{.file_id = GenerateFileID(*info),
                       .file_path = info->path,
                       .file_name = info->name,
                       .file_ext = ToLower(os::Extension(info->path)),
                       .file_size = info->size,
                       .file_hash = *hash,
                       .status = model::ScanStatus::kDetected,
                       .detected_at = clock_.Now(),
                       .doc_source = MatchDocSource(info->path)};
  log::WarnIfFailed(ForgetVanished(*hash), "forget vanished file failed", {{"file", info->path}});
  const auto recorded = store_.files.GetByFileID(file.file_id);
  const bool rewritten = recorded && recorded->file_hash != *hash;
  if (!rewritten && store_.files.ExistsByHash(*hash).value_or(false)) {
    log::Debug("file with same hash already uploaded, skipping", {{"file", info->path}});
    return;
  }
  // The local record comes first, so that the upload worker never finds a row without its text.
  Enrich(file);
  log::ErrorIfFailed(Record(file, rewritten), "save scan file record failed",
                     {{"file", info->path}});
}

std::optional<os::FileInfo> FileRecorder::Admit(const std::string& path) const {
  const auto real = pathsafe::ResolveWithinDirs(path, config_.WatchedFolders());
  if (!real) {
    log::Warn("file resolves outside watch_dirs (symlink?), skipping", {{"file", path}});
    return std::nullopt;
  }
  const auto info = os::Stat(*real);
  if (!info) {
    log::Debug("file stat failed, skipping", {{"error", info.error()}, {"file", *real}});
  } else if (config_.ExceedsMaxSize(info->size)) {
    log::Warn("file exceeds max size, skipping", {{"file", *real}, {"size", info->size}});
  } else if (info->size == 0) {
    log::Debug("empty file (0 byte), skipping", {{"file", *real}});
  } else if (info->is_file()) {
    return *info;
  }
  return std::nullopt;
}

Result<void> FileRecorder::ForgetVanished(std::string_view hash) const {
  for (const model::ScanFile& earlier : TRY(store_.files.ListUndelivered(hash))) {
    if (!os::Exists(earlier.file_path)) TRY(store_.files.Forget(earlier));
  }
  return {};
}

void FileRecorder::Enrich(model::ScanFile& file) const {
  model::LocalKBMeta meta{.file_id = file.file_id,
                          .source_path = file.file_path,
                          .doc_source = file.doc_source,
                          .kb_scope = model::kProjectScope};
  if (const auto parsed = document::ParseDocument(file.file_path)) {
    file.clean_text = document::CleanText(parsed->text);
    if (config_.max_clean_text_len > 0) {
      file.clean_text = CutChars(file.clean_text, config_.max_clean_text_len, kTruncated);
    }
    file.cleaned_at = clock_.Now();
    meta.title = parsed->title;
    meta.source_type = parsed->source_type;
    meta.content = CutChars(file.clean_text, kMaxLocalContentChars, kTruncated);
  } else {
    file.error_msg = parsed.error().Wrap("parse document failed").text();
    log::Debug("document parse failed, keeping raw upload only",
               {{"error", parsed.error()}, {"file", file.file_path}});
  }
  log::WarnIfFailed(store_.local_kb.Upsert(std::move(meta)), "upsert local kb meta failed",
                    {{"file", file.file_path}});
}

Result<void> FileRecorder::Record(model::ScanFile& file, bool rewritten) const {
  const log::Fields fields = {{"file", file.file_path}, {"file_id", file.file_id}};
  if (rewritten) {
    TRY(store_.files.Refresh(file));
    log::Info("rewritten file recorded again", fields);
  } else if (TRY(store_.files.Create(file))) {
    log::Info("new file detected and recorded", fields);
  } else {
    log::Debug("file_id already exists, reusing existing record", fields);
  }
  return {};
}

std::string FileRecorder::MatchDocSource(const std::string& path) const {
  std::string best_label;
  size_t best_length = 0;
  for (const auto& [label, fragment] : config_.doc_sources) {
    if (fragment.size() > best_length && WithSlashes(path).contains(WithSlashes(fragment))) {
      best_label = label;
      best_length = fragment.size();
    }
  }
  return best_label;
}

}  // namespace loom::skerrit::scanner
