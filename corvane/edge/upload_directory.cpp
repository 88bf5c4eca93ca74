/*
 * Stores uploaded files on disk and lists them. Store writes an upload to a hidden draft beside
 * its final place, hashing the bytes as they pass, and gives the draft its final name only after
 * the file has been closed. Two scope guards cover failures: one removes the draft until the
 * renaming has succeeded, the other leaves with the StoredFile and removes the finished file
 * unless the caller keeps it.
 */
#include "corvane/edge/upload_directory.h"

#include <algorithm>

#include "base/core/scope_exit.h"
#include "base/core/text.h"
#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "base/crypto/random.h"
#include "base/log/log.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace loom::corvane::edge {
namespace {

// The name comes from another system, so either kind of separator ends the search.
std::string_view ExtensionOf(std::string_view name) {
  // Dots and separators are searched for together, so that a dot in a folder's name does not pass
  // for an extension: "a.tar.gz" gives ".gz", while "v1.2/readme" stops at the slash and gives
  // nothing.
  const size_t last = name.find_last_of("./\\");
  return last != std::string_view::npos && name[last] == '.' ? name.substr(last) : "";
}

// A file that is already gone counts as removed. Other failures are only logged, since this runs
// from scope guards, which have no caller to give an error to.
void RemoveStoredFile(const std::string& path) {
  const Result<void> removed = os::Remove(path);
  if (!removed && !removed.error().Is(ErrorKind::kNotFound)) {
    log::Warn("edge upload: remove stored file failed",
              {{"error", removed.error()}, {"path", path}});
  }
}

// Gives the SHA-256 of what it wrote.
Result<std::string> CopyAndHash(const http::UploadedFile& upload, os::File file) {
  crypto::Hasher hasher(crypto::Algorithm::kSha256);
  TRY(upload.ReadPieces([&](std::string_view piece) {
    hasher.Update(piece);
    return file.Write(piece);
  }));
  // A write error may show only on closing, so the hash is given out only once that has succeeded
  // too.
  TRY(file.Close());
  return crypto::HexEncode(hasher.Finish());
}

}  // namespace

UploadDirectory::UploadDirectory(std::string_view path, const Clock& clock)
    : path_(FirstNonEmpty({path, "./data/uploads"})), clock_(clock) {}

Result<StoredFile> UploadDirectory::Store(const http::UploadedFile& upload) const {
  TRY(os::MakePrivateDirectories(path_), "创建上传目录失败");
  const std::string name = fmt::format("edge_{}_{}{}", clock_.Now().UnixNano(),
                                       crypto::ShortId("", 8), ExtensionOf(upload.filename()));
  const std::string path = os::JoinPath(path_, name);
  // Named once whole, so that an engine ended midway leaves no part of it listed as stored.
  const std::string draft = os::DraftBeside(path);
  os::File file = TRY(os::File::Open(draft, os::File::Access::kCreateNew, os::kPrivateFileMode),
                      "创建目标文件失败");
  ScopeExit draft_removal([&draft] { RemoveStoredFile(draft); });
  std::string sha256 = TRY(CopyAndHash(upload, std::move(file)), "写入文件失败");
  TRY(os::NameDraft(draft, path), "写入文件失败");
  draft_removal.Dismiss();

  // This guard outlives the call and so captures `path` by value; draft_removal may hold a
  // reference, because it ends before `draft` does.
  StoredFile stored{.path = path, .sha256 = std::move(sha256), .removal = ScopeExit([path] {
                                                                 RemoveStoredFile(path);
                                                               })};
  log::Info("edge upload: file stored", {{"stored_name", name}, {"bytes_written", upload.size()}});
  return stored;
}

std::vector<os::FileInfo> UploadDirectory::List() const {
  std::vector<os::FileInfo> files = os::ReadDirectory(path_).value_or(std::vector<os::FileInfo>());
  // Hidden names are the drafts of deliveries still being written.
  std::erase_if(files, [](const os::FileInfo& entry) {
    return entry.is_directory() || entry.modified.IsZero() || entry.name.starts_with('.');
  });
  // Files with equal times keep the order in which the directory gave them.
  std::ranges::stable_sort(files, std::greater(), &os::FileInfo::modified);
  return files;
}

}  // namespace loom::corvane::edge
