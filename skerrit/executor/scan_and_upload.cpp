#include "skerrit/executor/scan_and_upload.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/wildcard.h"
#include "skerrit/pathsafe/within_dirs.h"

namespace loom::skerrit::executor {
namespace {

Result<std::string> ChooseFolder(const config::ScanConfig& config, const std::string& requested) {
  const std::vector<std::string> watched = config.WatchedFolders();
  if (requested.empty() && watched.empty()) {
    return Error("directory is required for scan_and_upload (no watch_dirs configured)");
  }
  const std::string& folder = requested.empty() ? watched.front() : requested;
  if (!pathsafe::ResolveWithinDirs(folder, watched)) {
    return Errorf("permission denied: directory {} is outside configured watch_dirs",
                  Quote(folder));
  }
  return folder;
}

bool MayUpload(const config::ScanConfig& config, const std::string& path) {
  const auto info = os::Stat(path);
  if (!info || !info->is_file() || !config.IsAllowedType(path)) return false;
  if (!pathsafe::ResolveWithinDirs(path, config.WatchedFolders())) {
    log::Warn("file resolves outside watch_dirs (symlink?), skipping", {{"file", path}});
    return false;
  }
  if (config.ExceedsMaxSize(info->size)) {
    log::Warn("file exceeds max size, skipping", {{"file", path}});
    return false;
  }
  return true;
}

}  // namespace

Result<ResultData> ScanAndUpload(const Context& ctx, const config::ScanConfig& config,
                                 const connector::Uploader& uploader,
                                 const ExecutePayload& arguments) {
  const std::string folder = TRY(ChooseFolder(config, arguments.directory));
  const std::string pattern = FirstNonEmpty({arguments.pattern, "*"});
  log::Info("scan_and_upload starting", {{"dir", folder}, {"pattern", pattern}});

  ResultData data;
  std::optional<Error> last_error;
  for (const os::FileInfo& entry : TRY(os::ReadDirectory(folder), "read dir failed")) {
    if (!os::MatchesWildcard(pattern, entry.name) || !MayUpload(config, entry.path)) continue;
    data.files.push_back(entry.path);
    const auto answer = uploader.UploadFile(ctx, entry.path);
    if (log::ErrorIfFailed(answer, "upload failed in scan_and_upload", {{"file", entry.path}})) {
      data.uploaded_ids.push_back(*answer);
    } else {
      last_error = answer.error();
    }
  }
  data.file_count = std::ssize(data.files);
  log::Info("scan_and_upload completed",
            {{"scanned", data.file_count}, {"uploaded", data.uploaded_ids.size()}});
  if (last_error && data.uploaded_ids.empty()) return *last_error;
  return data;
}

}  // namespace loom::skerrit::executor
