#include "base/http/form.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

namespace loom::http {
namespace {

constexpr size_t kPieceBytes = 64 << 10;

Error FileError(std::string_view action) {
  return Errorf("{} temporary file: {}", action, std::generic_category().message(errno));
}

std::string_view BaseName(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

// A private file without a name, so that not even a crash leaves it behind.
class UploadedFile::SpillFile {
 public:
  explicit SpillFile(std::FILE* file) : file_(file) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() { std::fclose(file_); }

  Result<void> Append(std::string_view bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    if (!written || std::fflush(file_) != 0) return FileError("write");
    return {};
  }

  Result<std::string> ReadPiece(int64_t offset) {
    const std::lock_guard lock(mutex_);
    if (std::fseek(file_, offset, SEEK_SET) != 0) return FileError("read");
    std::string piece(kPieceBytes, '\0');
    piece.resize(std::fread(piece.data(), 1, piece.size(), file_));
    if (piece.empty()) return FileError("read");
    return piece;
  }

 private:
  std::mutex mutex_;  // Copies of one upload share the file's position.
  std::FILE* const file_;
};

UploadedFile::UploadedFile(std::string_view filename, std::string content_type)
    : filename_(BaseName(filename)), content_type_(std::move(content_type)) {}

Result<std::string> UploadedFile::ReadAll() const {
  std::string content;
  content.reserve(static_cast<size_t>(size_));
  TRY(ReadPieces([&](std::string_view piece) -> Result<void> {
    content += piece;
    return {};
  }));
  return content;
}

Result<void> UploadedFile::ReadPieces(
    const std::function<Result<void>(std::string_view)>& consume) const {
  if (!spill_) return consume(content_);
  for (int64_t offset = 0; offset < size_;) {
    const std::string piece = TRY(spill_->ReadPiece(offset));
    TRY(consume(piece));
    offset += std::ssize(piece);
  }
  return {};
}

Result<void> UploadedFile::Append(std::string_view bytes) {
  size_ += std::ssize(bytes);
  if (spill_) return spill_->Append(bytes);
  content_ += bytes;
  return {};
}

Result<void> UploadedFile::Spill() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return FileError("create");
  spill_ = std::make_shared<SpillFile>(file);
  const std::string held = std::exchange(content_, {});
  return spill_->Append(held);
}

std::string Form::Value(std::string_view name) const {
  const auto found = values.find(name);
  return found == values.end() ? "" : found->second;
}

std::string Form::TakeValue(std::string_view name) {
  const auto found = values.find(name);
  return found == values.end() ? "" : std::move(found->second);
}

Result<UploadedFile> Form::File(std::string_view name) const {
  const auto found = files.find(name);
  if (found == files.end()) return Error(ErrorKind::kNotFound, "http: no such file");
  return found->second;
}

}  // namespace loom::http
