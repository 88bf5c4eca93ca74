/*
 * Submits video tasks to the provider, asks for their state and downloads finished videos.
 * GenerateVideo does the submission for both styles of use: a caller can poll with QueryVideoTask,
 * which makes one provider query per call, or use GenerateVideoSync, which waits in a TaskWatch.
 * Both styles report the outcome to TaskBook::RecordStatus, where a success is billed from the row
 * written at submission.
 */
#include "corvane/media/video_generator.h"

#include <optional>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/media/media_paths.h"
#include "corvane/media/task_watch.h"

namespace loom::corvane::media {
namespace {

using model::MediaStatus, model::MediaType;

constexpr std::string_view kTasksPath = "/contents/generations/tasks";
constexpr auto kSubmitted = "submitted";

struct VideoContent {
  std::string video_url;
};
JSON_FIELDS(VideoContent, video_url);

// Serves as the answer to a submission, of which just `id` is used, and to a query, where the
// other fields matter.
struct VideoTaskResult {
  std::string id;
  std::string status;
  VideoContent content;
  std::optional<ProviderFault> error;
};
JSON_FIELDS(VideoTaskResult, id, status, content, error);

Result<VideoTaskResult> QueryTask(const Context& ctx, const ProviderClient& ark,
                                  std::string_view id) {
  return TRY(ark.GetTask<VideoTaskResult>(ctx, kTasksPath, id), "query video task failed");
}

// Decides when TaskWatch::Await stops. A status not listed here, "submitted" among them, is polled
// again until the ten minutes are up.
bool IsFinal(std::string_view status) {
  return IsOneOf(status, {MediaStatus::kSucceeded, MediaStatus::kFailed, MediaStatus::kExpired,
                          MediaStatus::kCancelled});
}

// Empty unless the task has ended without a video.
std::string FailureReason(const VideoTaskResult& task) {
  if (task.status == MediaStatus::kExpired) return "视频任务已过期";
  if (task.status == MediaStatus::kCancelled) return "视频任务已取消";
  if (task.status != MediaStatus::kFailed) return "";
  const ProviderFault fault = task.error.value_or(ProviderFault{});
  // The message is preferred, then the code, then a fixed text, so a failed task never has an
  // empty reason, which would read as no failure.
  return FirstNonEmpty({fault.message, fault.code, "视频生成失败"});
}

// Expects a final status other than success. The row is updated before the error is returned, so
// the outcome is kept although the caller gets no response.
Error RecordFailure(const TaskWatch& watch, const VideoTaskResult& task) {
  if (task.status != MediaStatus::kFailed) {
    watch.Record({.status = task.status, .error = FailureReason(task)});
    return Errorf("video task {}, task_id={}", task.status, watch.task_id);
  }
  const std::string reason =
      task.error ? fmt::format("{}: {}", task.error->code, task.error->message) : "unknown error";
  watch.Record({.status = task.status, .error = reason});
  return Errorf("video task failed: {}, task_id={}", reason, watch.task_id);
}

}  // namespace

Result<VideoResponse> VideoGenerator::GenerateVideo(const Context& ctx, const Requester& requester,
                                                    VideoRequest request) const {
  // Comes first so that the room held, the body sent and the tier recorded all rest on the same
  // normalized values.
  request = TRY(Normalized(std::move(request)));
  // Held before the provider is asked. If a later step returns early, the destructor gives the
  // room back.
  Admission admission =
      TRY(book_.Admit(ctx, requester, request.prompt), "create video task failed");
  const Json body = TRY(SubmissionBody({ctx, uploads_, requester.project_id}, request));
  const std::string id =
      TRY(ark_.Submit<VideoTaskResult>(ctx, kTasksPath, body), "create video task failed").id;
  log::Info("video task submitted",
            {{"task_id", id}, {"model", request.model}, {"duration", request.duration}});
  // The tier is fixed here from the request, because the provider's later answers carry neither
  // resolution nor duration. No unit price is set, which leaves pricing to the moment of success.
  book_.RecordSubmit(requester, {.provider_task_id = id,
                                 .task_type = MediaType::kVideo,
                                 .status = kSubmitted,
                                 .prompt = request.prompt,
                                 .price_tier = VideoTier(request.resolution, request.duration)});
  admission.Recorded();
  return VideoResponse{id, kSubmitted};
}

Result<VideoResponse> VideoGenerator::QueryVideoTask(const Context& ctx, std::string_view task_id,
                                                     std::string_view project_id) const {
  // One provider key serves every project, so ownership is checked against the task rows before
  // the provider is asked.
  TRY(book_.RequireOwnTask(ctx, project_id, task_id));
  const VideoTaskResult task = TRY(QueryTask(ctx, ark_, task_id));
  VideoResponse response{.task_id = task.id, .status = task.status, .error = FailureReason(task)};
  if (task.status == MediaStatus::kSucceeded && !task.content.video_url.empty()) {
    response.video_url = task.content.video_url;
    const Result<std::string> path = Download(response.video_url, project_id);
    log::WarnIfFailed(path, "query: download video failed", {{"task_id", task_id}});
    // A failed download leaves the path empty, but the caller still gets the provider's URL and
    // the success is still recorded.
    response.video_path = path.value_or("");
  }
  // An empty answer body decodes to a blank id, for which RecordStatus does nothing.
  book_.RecordStatus(project_id, task.id, {task.status, response.video_path, response.error});
  return response;
}

Result<VideoResponse> VideoGenerator::GenerateVideoSync(const Context& ctx,
                                                        const Requester& requester,
                                                        VideoRequest request) const {
  const std::string id = TRY(GenerateVideo(ctx, requester, std::move(request))).task_id;
  const TaskWatch watch{
      book_, clock_, MediaType::kVideo, 3s, "视频生成超时(10min)", requester.project_id, id};
  const auto query = [&] { return QueryTask(ctx, ark_, id); };
  // A timeout has already been recorded inside Await, so returning its error here needs no further
  // update.
  const VideoTaskResult task = TRY(watch.Await<VideoTaskResult>(ctx, query, IsFinal));
  if (task.status != MediaStatus::kSucceeded) return RecordFailure(watch, task);

  const std::string& url = task.content.video_url;
  if (url.empty()) return Errorf("task succeeded but video_url empty, task_id={}", id);
  const std::string path = TRY(Download(url, requester.project_id), "download video failed");
  // Recorded after the download so that the row gets the file's path, and this call also triggers
  // billing. If the URL is missing or the download fails, the row stays as submitted, and a later
  // QueryVideoTask can record the success.
  watch.Record({.status = task.status, .product_path = path});
  return VideoResponse{id, task.status, path, url};
}

Result<std::string> VideoGenerator::Download(const std::string& url,
                                             std::string_view project_id) const {
  return store_.Download(url, project_id,
                         {OutputDir(MediaType::kVideo, project_id), "video", "mp4"});
}

}  // namespace loom::corvane::media
