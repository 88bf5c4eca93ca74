#include "base/log/rotating_file.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <map>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"

namespace loom::log {
namespace {

namespace fs = std::filesystem;

constexpr int kPrivate = os::kPrivateFileMode;

// With milliseconds appended, which Time::Parse reads as a fraction of the seconds.
constexpr std::string_view kStampPattern = "%Y%m%dT%H%M%S";
constexpr std::string_view kGzipSuffix = ".gz";

loom::Error FileError(std::string_view operation, const fs::path& path, std::error_code code) {
  return Errorf("{} {}: {}", operation, path.string(), code.message());
}

std::error_code LastError() { return {errno, std::generic_category()}; }

fs::path BackupPath(const fs::path& path, Time rotated) {
  return fs::path(path).replace_filename(
      fmt::format("{}-{}{}{}", path.stem().string(), rotated.Format(kStampPattern, Zone::Utc()),
                  rotated.Format(".%L"), path.extension().string()));
}

fs::path Gzipped(fs::path path) { return path += kGzipSuffix; }

// The uncompressed names of the rotated files by their time, newest first.
std::map<Time, fs::path, std::greater<>> ListBackups(const fs::path& path) {
  std::map<Time, fs::path, std::greater<>> backups;
  std::error_code error;
  for (fs::directory_iterator entry(fs::absolute(path, error).parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = TrimSuffix(entry->path().filename().string(), kGzipSuffix);
    const std::string stamp =
        TrimSuffix(TrimPrefix(name, path.stem().string() + '-'), path.extension().string());
    const auto rotated = Time::Parse(stamp, kStampPattern, Zone::Utc());
    if (!rotated) continue;
    if (fs::path backup = BackupPath(path, *rotated); backup.filename() == name) {
      backups.emplace(*rotated, std::move(backup));
    }
  }
  return backups;
}

// Creates `path` for its user alone where it is missing, and makes an existing one so, before
// anything is written to it.
bool CreatePrivate(const fs::path& path) {
  if (!os::AppendFile(path.string(), "", kPrivate)) return false;
  std::error_code error;
  fs::permissions(path, static_cast<fs::perms>(kPrivate), error);
  return !error;
}

// The original goes only when its copy is whole, so an interrupted attempt is simply made again.
void Compress(const fs::path& path) {
  std::ifstream source(path, std::ios::binary);
  if (!source) return;
  // Private before it holds a byte: whoever opens it meanwhile keeps reading what follows.
  if (!CreatePrivate(Gzipped(path))) return;
  const gzFile target = gzopen(Gzipped(path).string().c_str(), "wb");
  if (target == nullptr) return;
  bool whole = true;
  for (std::array<char, 32 * 1024> buffer; whole && !source.eof();) {
    const auto size = static_cast<int>(source.read(buffer.data(), buffer.size()).gcount());
    whole = !source.bad() && gzwrite(target, buffer.data(), static_cast<unsigned>(size)) == size;
  }
  source.close();
  whole = gzclose(target) == Z_OK && whole;
  std::error_code ignored;
  fs::remove(whole ? path : Gzipped(path), ignored);
}

// What fails here is tried again after the next rotation.
void TidyBackups(const RotatingFile::Options& options, Time now) {
  int64_t count = 0;
  for (const auto& [rotated, backup] : ListBackups(options.path)) {
    const bool surplus = options.max_backups > 0 && ++count > options.max_backups;
    const bool expired = options.max_age > 0s && now - rotated > options.max_age;
    if (surplus || expired) {
      std::error_code ignored;
      fs::remove(backup, ignored);
      fs::remove(Gzipped(backup), ignored);
    } else if (options.compress) {
      Compress(backup);
    }
  }
}

}  // namespace

Result<void> RotatingFile::Append(std::string_view line) {
  const std::lock_guard lock(mutex_);
  if (!file_.is_open()) TRY(Open());
  if (size_ > 0 && size_ + std::ssize(line) > options_.max_bytes) TRY(Rotate());
  if (!file_.write(line.data(), std::ssize(line)).flush()) {
    const loom::Error failure = FileError("write", options_.path, LastError());
    file_.close();
    return failure;
  }
  size_ += std::ssize(line);
  return {};
}

Result<void> RotatingFile::Open() {
  std::error_code error;
  // Its folder is its user's alone, as what it holds.
  if (const fs::path folder = options_.path.parent_path(); !folder.empty()) {
    std::ignore = os::MakeDirectories(folder.string());
  }
  // What a server logs may be about anyone's data: for its own user alone, from its first line.
  if (!CreatePrivate(options_.path)) return FileError("open", options_.path, LastError());
  file_.open(options_.path, std::ios::binary | std::ios::app);
  if (!file_.is_open()) return FileError("open", options_.path, LastError());
  const uintmax_t size = fs::file_size(options_.path, error);
  size_ = error ? 0 : static_cast<int64_t>(size);

  if (tidier_.joinable()) tidier_.join();
  tidier_ = std::jthread(TidyBackups, options_, clock_.Now());
  return {};
}

Result<void> RotatingFile::Rotate() {
  file_.close();
  Time rotated = clock_.Now().Truncate(1ms);
  // Names must be distinct and in order even when the clock is coarse or was set back.
  if (const auto backups = ListBackups(options_.path); !backups.empty()) {
    rotated = std::max(rotated, backups.begin()->first + 1ms);
  }
  std::error_code error;
  fs::rename(options_.path, BackupPath(options_.path, rotated), error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return FileError("rotate", options_.path, error);
  }
  return Open();
}

}  // namespace loom::log
