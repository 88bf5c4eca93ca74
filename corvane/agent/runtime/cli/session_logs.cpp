#include "corvane/agent/runtime/cli/session_logs.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/folder.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"

namespace loom::corvane::agent {
namespace {

std::vector<os::FileInfo> EntriesOf(const os::Folder& projects, std::string_view bucket) {
  return projects.List(bucket).value_or(std::vector<os::FileInfo>());
}

// The agent writes its logs as files: a link, which a program of the project may leave in its
// bucket, would have another log, or one of another bucket, read as this one.
bool IsSessionLog(const os::FileInfo& entry) {
  return entry.is_file() && entry.name.ends_with(".jsonl") && !entry.modified.IsZero();
}

// A program of the project may leave a FIFO in a log's place, from which a read would wait on
// what it writes, for ever, or a socket, which no open can read.
Result<void> RefuseOtherThanAFile(const os::FileInfo& entry, std::string_view path) {
  if (entry.is_file()) return {};
  return Error(kErrNotAFile).Wrap("open session log {}", path);
}

// Of equally new files the first.
const SessionLogFile& Newest(const std::vector<SessionLogFile>& logs) {
  return *std::ranges::max_element(logs, {}, &SessionLogFile::mod_time);
}

}  // namespace

std::string DefaultSessionLogDir() {
  const auto home = os::HomeDirectory();
  if (!home) return "";
  const std::string dir = SessionLogDirOf(*home);
  // Where it fails, nothing is found there. It and the folder above let the projects' users pass
  // to their buckets, but list to nobody else their names, which tell the work folders' paths.
  std::ignore = os::MakeDirectories(dir, os::kPassableDirectoryMode);
  return os::ResolveReal(dir).value_or(dir);
}

Result<os::Folder> HoldSessionLogDir(std::string_view projects_dir) {
  return os::Folder::HoldAt(projects_dir, os::Folder::Links::kNone);
}

std::string SessionLogDirOf(std::string_view home) {
  return os::JoinPath(home, ".claude", "projects");
}

std::vector<SessionLogFile> CollectSessionLogs(std::string_view projects_dir) {
  if (projects_dir.empty()) return {};
  const auto projects = HoldSessionLogDir(projects_dir);
  if (!projects) return {};
  std::vector<SessionLogFile> logs;
  const auto top = EntriesOf(*projects, "");
  for (const auto& entry : top) {
    if (IsSessionLog(entry)) logs.push_back({entry.path, "", entry.modified});
  }
  for (const auto& bucket : top) {
    if (!bucket.is_directory()) continue;
    for (const auto& entry : EntriesOf(*projects, bucket.name)) {
      if (IsSessionLog(entry)) logs.push_back({entry.path, bucket.name, entry.modified});
    }
  }
  return logs;
}

SessionSnapshot SnapshotSessionFiles(std::string_view projects_dir) {
  SessionSnapshot snapshot;
  for (const auto& file : CollectSessionLogs(projects_dir)) snapshot[file.path] = file.mod_time;
  return snapshot;
}

Result<std::vector<SessionLogFile>> SessionLogsSince(const SessionLogPlace& place, Duration slack) {
  if (place.projects_dir.empty() || place.bucket.empty()) return Error("no session log place");
  auto projects = HoldSessionLogDir(place.projects_dir);
  if (!projects && projects.error().Is(ErrorKind::kNotFound)) return std::vector<SessionLogFile>();
  auto entries = TRY(std::move(projects), "list session logs").List(place.bucket);
  if (!entries && entries.error().Is(ErrorKind::kNotFound)) return std::vector<SessionLogFile>();
  std::vector<SessionLogFile> logs;
  for (const auto& entry : TRY(std::move(entries), "list session logs")) {
    if (IsSessionLog(entry) && entry.modified >= place.since - slack) {
      logs.push_back({entry.path, place.bucket, entry.modified});
    }
  }
  return logs;
}

Result<HeldSessionLog> HoldSessionLog(std::string_view projects_dir, std::string_view path) {
  std::string relative = TRY(os::RelativePath(projects_dir, path), "open session log {}", path);
  return HeldSessionLog{TRY(HoldSessionLogDir(projects_dir), "open session log {}", path),
                        std::move(relative)};
}

Result<os::File> OpenSessionLog(std::string_view projects_dir, std::string_view path) {
  const HeldSessionLog log = TRY(HoldSessionLog(projects_dir, path));
  // Looked at before the open, which a socket fails and which would let a FIFO's writer go on,
  // and after it, for what was swapped in between.
  TRY(RefuseOtherThanAFile(TRY(log.projects.Stat(log.relative)), path));
  os::File file = TRY(log.projects.Open(log.relative));
  TRY(RefuseOtherThanAFile(TRY(file.Info()), path));
  return file;
}

std::string SessionLogSlug(std::string_view work_dir) {
  if (IsBlank(work_dir)) return "";
  std::string slug;
  for (const char32_t character :
       ToChars(os::AbsolutePath(work_dir).value_or(std::string(work_dir)))) {
    const auto narrow = static_cast<char>(character);
    slug += character < 0x80 && IsAsciiAlnum(narrow) ? narrow : '-';
  }
  return slug;
}

std::string BuildTaskSessionBucket(std::string_view base, std::string_view project_id) {
  // No slug of a directory holds "--build-" right after the base's: the directories of runs in the
  // base are its "project" folders. A character other than a letter or digit is spelled out, the
  // "-" too, so that two ids never share a bucket, and no id shares the one of no project.
  std::string bucket = SessionLogSlug(base) + "--build-";
  for (const char character : project_id) {
    bucket += IsAsciiAlnum(character)
                  ? std::string(1, character)
                  : fmt::format("-{:02X}", static_cast<unsigned char>(character));
  }
  return bucket;
}

std::string DetectRoundSessionLog(std::string_view projects_dir, std::string_view work_dir,
                                  const SessionSnapshot& before, Time started,
                                  OtherBuckets others) {
  auto candidates = CollectSessionLogs(projects_dir);
  std::erase_if(candidates, [&](const SessionLogFile& file) {
    const auto known = before.find(file.path);
    return file.mod_time < started || (known != before.end() && file.mod_time <= known->second);
  });
  if (candidates.empty()) return "";

  const std::string slug = SessionLogSlug(work_dir);
  auto own = candidates;
  std::erase_if(own, [&](const SessionLogFile& file) { return file.bucket != slug; });
  if (!slug.empty() && !own.empty()) return Newest(own).path;
  if (others == OtherBuckets::kPassOver) return "";

  const SessionLogFile& fallback = Newest(candidates);
  if (!slug.empty()) {
    log::Warn(
        "kestrix session log not found under work-dir bucket, fallback to global scan "
        "(ISSUE-W4-04)",
        {{"work_dir", work_dir},
         {"expected_slug", slug},
         {"fallback_log", os::BaseName(fallback.path)},
         {"mtime", fallback.mod_time}});
  }
  return fallback.path;
}

}  // namespace loom::corvane::agent
