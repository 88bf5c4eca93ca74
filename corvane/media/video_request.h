#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "corvane/media/input_image.h"

namespace loom::corvane::media {

inline constexpr std::string_view kDefaultVideoModel = "doubao-seedance-2-0-260128";

// What is empty or 0 takes its default. Images are named as InputImage takes them.
struct VideoRequest {
  std::string prompt;
  std::string model;
  int64_t duration = 0;  // Seconds.
  std::string resolution;
  std::string ratio;
  std::string image_path;  // The first frame.
  std::string last_image_path;
  std::vector<std::string> reference_images;
  bool offline_mode = false;
  std::string service_tier;
  std::optional<bool> generate_audio;
};
JSON_FIELDS(VideoRequest, prompt, model, duration, resolution, ratio, image_path, last_image_path,
            reference_images, offline_mode, service_tier, generate_audio);

// The request with its defaults filled in, provided that the provider would accept it.
Result<VideoRequest> Normalized(VideoRequest request);

// The provider's form of a normalised request, with the project's local images inline.
Result<Json> SubmissionBody(const ImageCaller& caller, const VideoRequest& request);

}  // namespace loom::corvane::media
