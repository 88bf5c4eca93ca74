#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/config/config.h"
#include "corvane/media/media_store.h"
#include "corvane/media/provider_client.h"
#include "corvane/media/task_book.h"
#include "corvane/repository/upload_records.h"

namespace loom::corvane::media {

struct ImageEngine {
  static constexpr auto kGPT = "gpt";
  static constexpr auto kOpenAI = "openai";  // Another name for kGPT.
  static constexpr auto kSeedream = "seedream";
};

struct ImageRequest {
  std::string prompt;
  std::string engine;  // An ImageEngine. Empty: Seedream when it has a key.
  std::string size;
  std::string quality;  // For GPT only; the rest is for Seedream only.
  std::vector<std::string> reference_images;
  std::string mode;
  int64_t max_images = 0;
};
JSON_FIELDS(ImageRequest, prompt, engine, size, quality, reference_images, mode, max_images);

struct ImageResponse {
  std::vector<std::string> image_paths;  // Never empty.
  std::string image_url;                 // The provider's, of the first image; may be empty.
  std::string engine;
};

// Makes images within the call, stores them and books them. Thread-safe.
class ImageGenerator {
 public:
  ImageGenerator(const config::MediaConfig& config, const MediaStore& store, const TaskBook& book,
                 const repository::UploadRecords& uploads);

  // Code 1001 for an engine that is unknown or has no API key.
  Result<void> CheckConfigured(std::string_view engine) const;

  Result<ImageResponse> GenerateImage(const Context& ctx, const Requester& requester,
                                      ImageRequest request) const;

 private:
  Result<ImageResponse> GenerateImageGPT(const Context& ctx, const std::string& project_id,
                                         const ImageRequest& request) const;
  Result<ImageResponse> GenerateImageSeedream(const Context& ctx, const std::string& project_id,
                                              const ImageRequest& request) const;

  const ProviderClient ark_;
  const ProviderClient openai_;
  const std::string ark_model_;
  const std::string openai_model_;
  const MediaStore& store_;
  const TaskBook& book_;
  const repository::UploadRecords& uploads_;
};

}  // namespace loom::corvane::media
