#pragma once

#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "corvane/config/config.h"
#include "corvane/media/media_store.h"
#include "corvane/media/provider_client.h"
#include "corvane/media/task_book.h"
#include "corvane/media/video_request.h"

namespace loom::corvane::media {

struct VideoResponse {
  std::string task_id;  // The provider's, as is the status.
  std::string status;
  std::string video_path;
  std::string video_url;
  std::string error;
};
JSON_FIELDS(VideoResponse, task_id, status, OMIT_EMPTY(video_path, video_url, error));

// Videos are made in the provider's own time: submit one, then ask for it. Thread-safe.
class VideoGenerator {
 public:
  VideoGenerator(const config::MediaConfig& config, const MediaStore& store, const TaskBook& book,
                 const repository::UploadRecords& uploads, Clock& clock)
      : ark_("ARK", config.ark.base_url, config.ark.api_key),
        store_(store),
        book_(book),
        uploads_(uploads),
        clock_(clock) {}

  Result<void> CheckConfigured() const { return ark_.RequireKey(); }

  Result<VideoResponse> GenerateVideo(const Context& ctx, const Requester& requester,
                                      VideoRequest request) const;

  // Asks once and records the answer. Every query of a finished video downloads it anew.
  Result<VideoResponse> QueryVideoTask(const Context& ctx, std::string_view task_id,
                                       std::string_view project_id) const;

  // Submits, and waits up to ten minutes for the downloaded video.
  Result<VideoResponse> GenerateVideoSync(const Context& ctx, const Requester& requester,
                                          VideoRequest request) const;

 private:
  Result<std::string> Download(const std::string& url, std::string_view project_id) const;

  const ProviderClient ark_;
  const MediaStore& store_;
  const TaskBook& book_;
  const repository::UploadRecords& uploads_;
  Clock& clock_;
};

}  // namespace loom::corvane::media
