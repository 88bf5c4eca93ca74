/*
 * Submits songs and instrumentals to the provider, asks after them and books the outcome. Generate
 * validates, is admitted, submits and records, in that order, and returns without a track. The
 * track comes later: QueryMusicTask asks once on a caller's behalf, while GenerateSync repeats the
 * same private Query until a final status and then downloads the file.
 */
#include "corvane/media/music_generator.h"

#include <algorithm>
#include <vector>

#include "base/core/text.h"
#include "base/log/log.h"
#include "corvane/media/media_paths.h"
#include "corvane/media/task_watch.h"

namespace loom::corvane::media {
namespace {

using model::MediaStatus, model::MediaType;

struct MusicChoice {
  std::string url;
  double duration = 0;
};
JSON_FIELDS(MusicChoice, url, duration);

// Parsed from the answer to a submission and to a query alike.
struct MurekaTask {
  std::string id;
  std::string status;
  std::string model;
  std::string failed_reason;
  std::vector<MusicChoice> choices;
};
JSON_FIELDS(MurekaTask, id, status, model, failed_reason, choices);

// Ends the wait in GenerateSync. A status not listed, even an unknown one, counts as still in
// progress.
bool IsFinal(std::string_view status) {
  return IsOneOf(status, {MediaStatus::kSucceeded, MediaStatus::kFailed, MediaStatus::kCancelled,
                          MediaStatus::kTimeouted});
}

// Empty unless the task has ended without a track.
std::string FailureReason(const MurekaTask& task) {
  // Only a failed task passes on the provider's own reason; the other endings have fixed texts.
  if (task.status == MediaStatus::kFailed)
    return FirstNonEmpty({task.failed_reason, "音乐生成失败"});
  if (task.status == MediaStatus::kCancelled) return "音乐生成已取消";
  return task.status == MediaStatus::kTimeouted ? "音乐生成超时" : "";
}

// Runs before admission and before any request, so a song without lyrics is refused with nothing
// booked or sent. Lyrics given for an instrumental are left out of the body.
Result<Json> SubmissionBody(const MusicRequest& request) {
  Json body = Json::Object();
  if (request.kind == MusicKind::kSong) {
    if (request.lyrics.empty()) return Error("lyrics 不能为空");
    body.Set("lyrics", request.lyrics);
  }
  if (!request.prompt.empty()) body.Set("prompt", request.prompt);
  body.Set("model", FirstNonEmpty({request.model, "auto"}));
  // The default n of 0 becomes 1, and 7 becomes 3.
  return body.Set("n", std::clamp<int64_t>(request.n, 1, 3));
}

}  // namespace

// Also forms the provider's paths, such as "/v1/song/generate", and the prefix of the stored file,
// so a changed name reaches further than the messages.
std::string_view NameOf(MusicKind kind) {
  return kind == MusicKind::kSong ? "song" : "instrumental";
}

Result<MusicResponse> MusicGenerator::Generate(const Context& ctx, const Requester& requester,
                                               const MusicRequest& request) const {
  const std::string_view name = NameOf(request.kind);
  const Json body = TRY(SubmissionBody(request));
  // Held across the submission. When Submit fails, the return comes before Recorded, and the
  // admission ends without a booked task.
  Admission admission =
      TRY(book_.Admit(ctx, requester, FirstNonEmpty({request.lyrics, request.prompt})),
          "create {} task failed", name);
  const MurekaTask task =
      TRY(mureka_.Submit<MurekaTask>(ctx, fmt::format("/v1/{}/generate", name), body),
          "create {} task failed", name);
  log::Info(fmt::format("{} task submitted", name),
            {{"task_id", task.id}, {"status", task.status}, {"model", task.model}});
  // Books the same text that Admit was given: the lyrics, or the prompt when there are none. The
  // tier is the same whatever n is.
  book_.RecordSubmit(requester, {.provider_task_id = task.id,
                                 .task_type = MediaType::kMusic,
                                 .status = task.status,
                                 .prompt = FirstNonEmpty({request.lyrics, request.prompt}),
                                 .price_tier = std::string(kMusicTier)});
  admission.Recorded();
  return MusicResponse{task.id, task.status};
}

Result<MusicResponse> MusicGenerator::QueryMusicTask(const Context& ctx, std::string_view task_id,
                                                     std::string_view project_id,
                                                     MusicKind kind) const {
  // Must precede Query, which takes any task id and checks no owner.
  TRY(book_.RequireOwnTask(ctx, project_id, task_id));
  const MusicResponse response = TRY(Query(ctx, task_id, kind));
  book_.RecordStatus(project_id, response.task_id,
                     {.status = response.status, .error = response.error});
  return response;
}

Result<MusicResponse> MusicGenerator::GenerateSync(const Context& ctx, const Requester& requester,
                                                   const MusicRequest& request) const {
  const std::string id = TRY(Generate(ctx, requester, request)).task_id;
  // Made after Generate has booked the task, because it needs the task's id.
  const TaskWatch watch{
      book_, clock_, MediaType::kMusic, 5s, "音乐生成超时(10min)", requester.project_id, id};
  // Query rather than QueryMusicTask: the requester has just submitted this task, so its ownership
  // needs no check, and the passing statuses are not recorded here.
  const auto query = [&] { return Query(ctx, id, request.kind); };
  MusicResponse track = TRY(watch.Await<MusicResponse>(ctx, query, IsFinal));
  // A final status can still mean failure, cancellation or timeout. It is booked with its reason
  // before the caller gets the error.
  if (track.status != MediaStatus::kSucceeded) {
    watch.Record({.status = track.status, .error = track.error});
    return Errorf("music task {}, task_id={}", track.status, id);
  }

  // Query leaves the URL empty when a succeeded task lists no choices, so the status alone does
  // not promise a track.
  if (track.music_url.empty()) return Errorf("task succeeded but music_url empty, task_id={}", id);
  const FileName name{OutputDir(MediaType::kMusic, requester.project_id), NameOf(request.kind),
                      "mp3"};
  track.music_path =
      TRY(store_.Download(track.music_url, requester.project_id, name), "download music failed");
  // Recorded after the download, so that the entry can carry the path of a stored file.
  watch.Record({.status = track.status, .product_path = track.music_path});
  return track;
}

Result<MusicResponse> MusicGenerator::Query(const Context& ctx, std::string_view task_id,
                                            MusicKind kind) const {
  const MurekaTask task =
      TRY(mureka_.GetTask<MurekaTask>(ctx, fmt::format("/v1/{}/query", NameOf(kind)), task_id),
          "query music task failed");
  MusicResponse response{.task_id = task.id, .status = task.status, .error = FailureReason(task)};
  // Only the first choice is reported, even when n asked for three. Until the task succeeds, the
  // URL stays empty and the duration 0.
  if (task.status == MediaStatus::kSucceeded && !task.choices.empty()) {
    response.music_url = task.choices.front().url;
    response.duration = task.choices.front().duration;
  }
  return response;
}

}  // namespace loom::corvane::media
