#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::corvane::media {

// Marks the failure to read a file that is there: the engine's fault rather than the caller's.
inline constexpr Sentinel kErrImageServerRead{"server side image read failed"};

// A frame or reference image that a caller names, by a "data:image/" URL or by a local path that
// its project may read.
class InputImage {
 public:
  // Checks access and reads nothing.
  static Result<InputImage> Admit(std::string_view project_id, std::string value);

  // The form in which it is sent to a provider.
  Result<std::string> DataURL() const;

  // For logs and messages.
  std::string name() const;

 private:
  InputImage(std::string value, std::string real_path)
      : value_(std::move(value)), real_path_(std::move(real_path)) {}

  std::string value_;
  std::string real_path_;  // Empty for a data URL.
};

}  // namespace loom::corvane::media
