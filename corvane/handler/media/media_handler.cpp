/*
 * The routes under /media turn requests into calls on one shared media service. A generating route
 * binds its body, lets go of the raw text, checks that the engine is configured and works out the
 * requester before it calls the service, so a missing configuration is reported ahead of a project
 * error. Queries, lists and files are looked up under the request's own project, which is passed
 * down with each call.
 */
#include "corvane/handler/media/media_handler.h"

#include "base/core/text.h"
#include "base/http/static_files.h"
#include "corvane/handler/row_stream.h"
#include "corvane/media/media_paths.h"

namespace loom::corvane::handler {
namespace {

using media::ImageRequest, media::MusicRequest, media::VideoRequest;

Result<media::Requester> RequesterOf(const Request& request) {
  const uint64_t user = GetUserID(request);
  // User 0 becomes an empty text, so work without a user is not put down to a user "0"; user 42
  // becomes "42".
  return media::Requester{TRY(RequireProject(request)), user == 0 ? "" : std::to_string(user)};
}

}  // namespace

void MediaHandler::BindRoutes(const RouteGroups& groups) {
  const auto routes = groups.api.Group("/media", this);
  routes.Post("/video/generate", &MediaHandler::GenerateVideo);
  routes.Get("/video/task/:task_id", &MediaHandler::QueryVideoTask);
  routes.Post("/image/generate", &MediaHandler::GenerateImage);
  routes.Post("/song/generate", &MediaHandler::GenerateSong);
  routes.Get("/song/task/:task_id", &MediaHandler::QuerySongTask);
  routes.Get("/tasks", &MediaHandler::ListMediaTasks);
  routes.Get("/pricing", &MediaHandler::GetMediaPricing);
  routes.Put("/pricing", &MediaHandler::UpdateMediaPricing);
  // The wildcard takes the rest of the path with its slashes, for example "image/7/a.png".
  routes.Get("/files/*rel", &MediaHandler::ServeFile);
}

Result<Reply> MediaHandler::GenerateImage(Request& request) {
  auto body = TRY(request.Bind<ImageRequest>(Required(&ImageRequest::prompt)));
  request.ReleaseBody();  // Long texts are sent on to the provider beside as little as can be.
  // This view points into body.engine, so it must not be read once that field has been assigned
  // below. With " SeedReam " it shows "SeedReam", and the field ends up as "seedream"; a blank
  // name selects the default engine.
  const std::string_view named = TrimmedView(body.engine);
  TRY(service_.images.CheckConfigured(named.empty() ? media::ImageEngine::kGPT : named));
  body.engine = named.empty() ? media::ImageEngine::kGPT : ToLower(named);
  const auto requester = TRY(RequesterOf(request));
  const auto made =
      TRY(service_.images.GenerateImage(request.context(), requester, std::move(body)));

  std::vector<std::string> urls;
  for (const std::string& path : made.image_paths) urls.push_back(media::MediaFileURL(path));
  // front() relies on a successful call naming at least one path. The addresses keep the order of
  // the paths, so the first of each belong to the same picture, and that address is used when the
  // service gives no image_url.
  return Ok({{"image_path", made.image_paths.front()},
             {"image_url", FirstNonEmpty({made.image_url, urls.front()})},
             {"image_paths", made.image_paths},
             {"image_urls", urls},
             {"engine", made.engine}});
}

Result<Reply> MediaHandler::GenerateVideo(Request& request) {
  auto body = TRY(request.Bind<VideoRequest>(Required(&VideoRequest::prompt)));
  request.ReleaseBody();
  TRY(service_.videos.CheckConfigured());
  const auto requester = TRY(RequesterOf(request));
  return Ok(TRY(service_.videos.GenerateVideo(request.context(), requester, std::move(body))));
}

Result<Reply> MediaHandler::QueryVideoTask(Request& request) {
  TRY(service_.videos.CheckConfigured());
  const std::string project = TRY(RequireProject(request));
  return Ok(
      TRY(service_.videos.QueryVideoTask(request.context(), request.Param("task_id"), project)));
}

Result<Reply> MediaHandler::GenerateSong(Request& request) {
  const auto body = TRY(request.Bind<MusicRequest>(Required(&MusicRequest::lyrics)));
  request.ReleaseBody();
  TRY(service_.music.CheckConfigured());
  const auto requester = TRY(RequesterOf(request));
  return Ok(TRY(service_.music.Generate(request.context(), requester, body)));
}

Result<Reply> MediaHandler::QuerySongTask(Request& request) {
  TRY(service_.music.CheckConfigured());
  const std::string project = TRY(RequireProject(request));
  // The kind is fixed, so this route asks after songs and not after other music tasks.
  return Ok(TRY(service_.music.QueryMusicTask(request.context(), request.Param("task_id"), project,
                                              media::MusicKind::kSong)));
}

Result<Reply> MediaHandler::ListMediaTasks(Request& request) {
  const std::string project = TRY(RequireProject(request));
  const auto tasks = service_.book.tasks().ListByProject(
      request.context(), project, Trim(request.Query("type")), request.IntQuery("limit", 0));
  // A task may carry long texts, so the list is sent one task at a time.
  return StreamRowsUnder(request, "tasks", tasks);
}

Result<Reply> MediaHandler::GetMediaPricing(Request& request) {
  // Both lists are sent because they can differ: after an update sets a price to 0.5, the default
  // beside it may still read 0.2.
  return Ok({{"pricing", service_.prices.EffectivePricing(request.context())},
             {"defaults", service_.prices.DefaultPricing()}});
}

Result<Reply> MediaHandler::UpdateMediaPricing(Request& request) {
  // No field is required, so a body with one price, such as {"image": {"1K": 0.5}}, can be bound.
  auto body = TRY(request.Bind<config::MediaPricingConfig>());
  request.ReleaseBody();
  const std::string project = TRY(RequireProject(request));
  const auto prices = TRY(service_.prices.UpdatePricing(request.context(), project,
                                                        RequestOperator(request), std::move(body)));
  return Ok({{"pricing", prices}});
}

Result<Reply> MediaHandler::ServeFile(Request& request) {
  const std::string project = TRY(RequireProject(request));
  // The raw parameter goes no further than this call; what is opened, and the content type it is
  // sent with, come from the resolved result.
  const media::ServedFile file = TRY(media::ResolveMediaFilePath(project, request.Param("rel")));
  return http::ServeFile(request, file.path, file.content_type);
}

}  // namespace loom::corvane::handler
