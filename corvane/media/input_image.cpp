/*
 * Admits an image that a caller names, and later turns it into the data URL that a provider is
 * sent. Admit leaves one of three shapes: an inline URL with an empty real path, a media file to
 * be read by path, or an upload with its opened file or the error from opening it. DataURL and
 * Read go by that shape and make no access check of their own.
 */
#include "corvane/media/input_image.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/crypto/encoding.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/media/media_paths.h"

namespace loom::corvane::media {
namespace {

constexpr std::string_view kInlinePrefix = "data:image/";

// Goes by the name, not the bytes: "a.JPG" gives image/jpeg, and an extension not listed here, or
// none, gives image/png.
std::string_view MimeTypeOf(std::string_view path) {
  const std::string extension = ToLower(os::Extension(path));
  if (IsOneOf(extension, {".jpg", ".jpeg"})) return "image/jpeg";
  return extension == ".webp" ? "image/webp" : "image/png";
}

Error ImageReadError(std::string_view name, std::string_view path, const Error& cause) {
  const Result<os::FileInfo> file = os::Stat(path);
  if (cause.Is(ErrorKind::kNotFound) || (file && !file->is_file())) {
    return cause.Wrap("read image file failed");
  }
  return Errorf(kErrImageServerRead, "{}: {}", name, cause);
}

// Whether one of the project's records names the file at `real_path`.
Result<bool> IsCallersUpload(const ImageCaller& caller, const std::string& real_path) {
  // The lookup goes by base name alone, so the comparison of resolved paths below is what decides.
  const auto paths =
      TRY(caller.uploads.PathsNamed(caller.ctx, caller.project_id, os::BaseName(real_path)));
  return std::ranges::any_of(paths, [&](const std::string& path) {
    // A record whose path cannot be resolved counts as no match and does not fail the check.
    const Result<std::string> absolute = os::AbsolutePath(path);
    const Result<std::string> named = absolute ? os::ResolveReal(*absolute) : absolute;
    return named && *named == real_path;
  });
}

}  // namespace

Result<InputImage> InputImage::Admit(const ImageCaller& caller, std::string_view value) {
  if (value.starts_with(kInlinePrefix)) return InputImage(std::string(value), "");
  const LocalImage local = TRY(ValidateLocalImagePath(caller.project_id, value));
  if (!local.upload) return InputImage(std::string(value), local.real_path);

  // The checks hold for the file opened, whatever its path names by the time it is read.
  // One that cannot be opened is read from nowhere, and its failure told when it is read.
  auto opened = std::make_shared<Opened>();
  if (Result<os::File> file = os::File::Open(local.real_path)) {
    const Result<std::string> held = os::ResolveReal(file->descriptor_path());
    // Had the path been relinked since it was validated, the open file would resolve to another
    // path.
    if (!held || *held != local.real_path) return ImageOutOfBounds(value);
    opened->file = *std::move(file);
  } else {
    opened->failure = file.error();
  }
  // Both names are tested, since a link "a.png" may lead to "notes.txt". This runs even when
  // opening failed, so a project hears of that failure only for its own upload.
  if (!IsImageName(local.real_path) || !IsImageName(value) ||
      !TRY(IsCallersUpload(caller, local.real_path))) {
    return ImageOutOfBounds(value);
  }
  return InputImage(std::string(value), local.real_path, std::move(opened));
}

Result<std::string> InputImage::DataURL() const {
  if (real_path_.empty()) return value_;
  const Result<std::string> bytes = Read();
  if (!bytes) return ImageReadError(value_, real_path_, bytes.error());
  if (bytes->empty()) return Errorf("image file is empty: {}", value_);
  return fmt::format("data:{};base64,{}", MimeTypeOf(value_), crypto::Base64Encode(*bytes));
}

Result<std::string> InputImage::Read() const {
  if (!opened_) return os::ReadFile(real_path_);
  if (opened_->file) return os::ReadFile(*opened_->file);
  // Admit fills either `file` or `failure`, so without a file the failure is set.
  return *opened_->failure;
}

std::string InputImage::name() const {
  return real_path_.empty() ? fmt::format("{}...", kInlinePrefix) : value_;
}

}  // namespace loom::corvane::media
