/*
 * Holds an uploaded file in memory until `Spill` moves it to disk, and looks up the fields and
 * files of a parsed form. `Append` and `ReadPieces` both choose the place by whether `spill_` is
 * set, so callers need not know where the bytes lie. `ReadAll` is built on `ReadPieces`.
 */
#include "base/http/form.h"

#include <utility>

namespace loom::http {
namespace {

// Cuts at both kinds of slash, whatever the platform: "C:\docs\a.txt" and "docs/a.txt" both give
// "a.txt", and a path ending in a slash gives an empty name.
std::string_view BaseName(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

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
    // Advances by what came, so pieces may differ in length.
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
  spill_ = TRY(os::SpillFile::Create());
  // `size_` stays as it is, because `Append` has already counted these bytes.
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
