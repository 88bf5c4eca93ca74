#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/os/spill_file.h"

namespace loom::http {

// One file of a multipart form. A large one lies in a temporary file, which is removed with the
// last copy of this object.
class UploadedFile {
 public:
  UploadedFile(std::string_view filename, std::string content_type);

  // The name that the client gave, without directories. Still outside input.
  const std::string& filename() const { return filename_; }
  const std::string& content_type() const { return content_type_; }
  int64_t size() const { return size_; }

  // Check `size()` first: this loads the whole content.
  Result<std::string> ReadAll() const;
  // Hands the content to `consume` piece by piece and stops at its first failure.
  Result<void> ReadPieces(const std::function<Result<void>(std::string_view)>& consume) const;

  // For the form parser. From `Spill` on the content is kept on disk.
  Result<void> Append(std::string_view bytes);
  Result<void> Spill();
  bool spilled() const { return spill_ != nullptr; }

 private:
  std::string filename_;
  std::string content_type_;
  int64_t size_ = 0;
  std::string content_;
  std::shared_ptr<os::SpillFile> spill_;
};

// A parsed multipart/form-data body. Of several parts with one name the first counts.
struct Form {
  std::map<std::string, std::string, std::less<>> values;
  std::map<std::string, UploadedFile, std::less<>> files;

  // The text field, or empty text.
  std::string Value(std::string_view name) const;
  // The same, moved out of the form, which keeps the field empty: for a long one.
  std::string TakeValue(std::string_view name);
  // The file, or an error of the kind `kNotFound`.
  Result<UploadedFile> File(std::string_view name) const;
};

}  // namespace loom::http
