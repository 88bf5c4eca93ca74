#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/os/file.h"
#include "corvane/repository/upload_records.h"

namespace loom::corvane::media {

// Marks the failure to read a file that is there: the engine's fault rather than the caller's.
inline constexpr Sentinel kErrImageServerRead{"server side image read failed"};

// The project that names images, and the records that tell whose each upload is.
struct ImageCaller {
  const Context& ctx;
  const repository::UploadRecords& uploads;
  std::string_view project_id;
};

// A frame or reference image that a caller names, by a "data:image/" URL or by a local path that
// its project may read. An upload may be named only by the project that it belongs to, and only
// when it is an image.
class InputImage {
 public:
  // Checks access. An upload is opened here, and what was opened is what is checked and later
  // read; nothing else is read.
  static Result<InputImage> Admit(const ImageCaller& caller, std::string_view value);

  // The form in which it is sent to a provider.
  Result<std::string> DataURL() const;

  // For logs and messages.
  std::string name() const;

 private:
  struct Opened {
    std::optional<os::File> file;
    std::optional<Error> failure;  // Why it could not be opened, told when it is read.
  };

  Result<std::string> Read() const;

  InputImage(std::string value, std::string real_path, std::shared_ptr<Opened> opened = nullptr)
      : value_(std::move(value)), real_path_(std::move(real_path)), opened_(std::move(opened)) {}

  std::string value_;
  std::string real_path_;           // Empty for a data URL.
  std::shared_ptr<Opened> opened_;  // Of an upload only.
};

}  // namespace loom::corvane::media
