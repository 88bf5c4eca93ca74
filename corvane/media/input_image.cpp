#include "corvane/media/input_image.h"

#include "base/core/text.h"
#include "base/crypto/encoding.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "corvane/media/media_paths.h"

namespace loom::corvane::media {
namespace {

constexpr std::string_view kInlinePrefix = "data:image/";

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

}  // namespace

Result<InputImage> InputImage::Admit(std::string_view project_id, std::string value) {
  std::string real_path;
  if (!value.starts_with(kInlinePrefix)) real_path = TRY(ValidateLocalImagePath(project_id, value));
  return InputImage(std::move(value), std::move(real_path));
}

Result<std::string> InputImage::DataURL() const {
  if (real_path_.empty()) return value_;
  const std::string bytes =
      TRY_OR(os::ReadFile(real_path_), ImageReadError(value_, real_path_, error));
  if (bytes.empty()) return Errorf("image file is empty: {}", value_);
  return fmt::format("data:{};base64,{}", MimeTypeOf(value_), crypto::Base64Encode(bytes));
}

std::string InputImage::name() const {
  return real_path_.empty() ? fmt::format("{}...", kInlinePrefix) : value_;
}

}  // namespace loom::corvane::media
