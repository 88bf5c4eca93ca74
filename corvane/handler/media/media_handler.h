#pragma once

#include "corvane/handler/handler.h"
#include "corvane/media/service.h"

namespace loom::corvane::handler {

// Generates and serves the verified project's media. Images are answered when they exist; for
// videos and songs the client gets a task to poll.
class MediaHandler {
 public:
  explicit MediaHandler(const media::Service& service) : service_(service) {}

  void BindRoutes(const RouteGroups& groups);

 private:
  Result<Reply> GenerateImage(Request& request);
  Result<Reply> GenerateVideo(Request& request);
  Result<Reply> QueryVideoTask(Request& request);
  Result<Reply> GenerateSong(Request& request);
  Result<Reply> QuerySongTask(Request& request);
  Result<Reply> ListMediaTasks(Request& request);
  Result<Reply> GetMediaPricing(Request& request);
  Result<Reply> UpdateMediaPricing(Request& request);
  Result<Reply> ServeFile(Request& request);

  const media::Service& service_;
};

}  // namespace loom::corvane::handler
