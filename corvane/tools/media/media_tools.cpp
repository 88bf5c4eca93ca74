/*
 * Turns model tool calls into requests to the media service. Answering wraps a tool function into
 * a handler that parses the argument text, builds a Call from it and runs the function. The
 * generation functions check their required texts, make one synchronous service call and report
 * where the result lies, while QueryMediaTask looks up a task begun earlier. Failures of parsing,
 * checking or generating all come back to Answering, which encodes them as JSON for the model.
 * RegisterMediaTools pairs each function with its schema.
 */
#include "corvane/tools/media/media_tools.h"

#include "corvane/llm/attribution/attribution.h"
#include "corvane/llm/tool_schema.h"

namespace loom::corvane::tools {
namespace {

using llm::Param, media::MusicKind, model::MediaStatus;

// One call of a tool.
struct Call {
  // The context and the service are borrowed, so a Call must not be kept beyond the handler
  // invocation that built it.
  const Context& ctx;
  const media::Service& service;
  media::Requester requester;
  Json arguments;

  std::string Text(std::string_view name) const { return arguments[name].String(); }

  // An empty text counts as missing. Nothing is trimmed here, so a text of blanks alone passes.
  Result<std::string> RequiredText(std::string_view name) const {
    if (Text(name).empty()) return Errorf("{} is required", name);
    return Text(name);
  }
};

// Maps the short names offered in the schema to the provider's ids: "seedance-2.0-fast" becomes
// "doubao-seedance-2-0-fast-260128", and an empty name means the default model. A new model needs
// an entry here, in the error text and in the schema's OneOf.
Result<std::string> VideoModelID(std::string_view name) {
  if (name.empty() || name == "seedance-2.0") return std::string(media::kDefaultVideoModel);
  if (name == "seedance-2.0-fast") return "doubao-seedance-2-0-fast-260128";
  return Errorf("unsupported model: {}, supported: seedance-2.0, seedance-2.0-fast", name);
}

// Duration, resolution, ratio and image_path are handed on as read, with no default filled in
// here.
Result<Json> GenerateVideo(const Call& call) {
  media::VideoRequest request{.duration = call.arguments["duration"].Int(),
                              .resolution = call.Text("resolution"),
                              .ratio = call.Text("ratio"),
                              .image_path = call.Text("image_path")};
  // The prompt and the model are settled before the service call, so a bad argument is refused
  // without starting a generation.
  request.prompt = TRY(call.RequiredText("prompt"));
  request.model = TRY(VideoModelID(call.Text("model")));
  const media::VideoResponse video =
      TRY(call.service.videos.GenerateVideoSync(call.ctx, call.requester, request),
          "video generation failed");
  return Json{{"status", MediaStatus::kSucceeded},
              {"video_path", video.video_path},
              {"video_url", video.video_url},
              {"task_id", video.task_id},
              {"duration", 0}};  // The provider's answer does not tell it.
}

Result<Json> GenerateImage(const Call& call) {
  const media::ImageRequest request{.prompt = TRY(call.RequiredText("prompt")),
                                    .engine = call.Text("engine"),
                                    .size = call.Text("size"),
                                    .quality = call.Text("quality")};
  const media::ImageResponse image =
      TRY(call.service.images.GenerateImage(call.ctx, call.requester, request),
          "image generation failed");
  // The answer names only the first image path, so a successful response must carry at least one.
  return Json{{"status", MediaStatus::kSucceeded},
              {"image_path", image.image_paths.front()},
              {"image_url", image.image_url},
              {"engine", image.engine}};
}

// The shared half of both music tools. It does not look at the lyrics or the prompt, so each
// caller must first check the one that its kind requires. The kind also names the failure, through
// NameOf.
Result<Json> GenerateMusic(const Call& call, const media::MusicRequest& request) {
  const media::MusicResponse track =
      TRY(call.service.music.GenerateSync(call.ctx, call.requester, request),
          "{} generation failed", NameOf(request.kind));
  return Json{{"status", MediaStatus::kSucceeded},
              {"music_path", track.music_path},
              {"music_url", track.music_url},
              {"task_id", track.task_id},
              {"duration", track.duration}};
}

// Lyrics are required and the prompt, here a description of style, may be empty. The request is
// filled by position: kind, lyrics, prompt, model.
Result<Json> GenerateSong(const Call& call) {
  const std::string lyrics = TRY(call.RequiredText("lyrics"));
  return GenerateMusic(call, {MusicKind::kSong, lyrics, call.Text("prompt"), call.Text("model")});
}

// The reverse of a song: the prompt is required, and the lyrics are passed as an empty text to
// keep the positions of the request.
Result<Json> GenerateInstrumental(const Call& call) {
  const std::string prompt = TRY(call.RequiredText("prompt"));
  return GenerateMusic(call, {MusicKind::kInstrumental, "", prompt, call.Text("model")});
}

// One shape for the state of video and music tasks. A music task leaves video_path empty.
struct TaskState {
  std::string status;
  std::string task_id;
  std::string url;
  std::string video_path;
};
// Empty urls and paths are left out, so a task that has neither answers with just its status and
// task_id.
JSON_FIELDS(TaskState, status, task_id, OMIT_EMPTY(url, video_path));

Result<Json> QueryMediaTask(const Call& call) {
  const std::string id = TRY(call.RequiredText("task_id"));
  const std::string type = call.Text("type");
  // The project comes from the context of the call and not from the arguments, so the model cannot
  // ask for a task in the name of another project.
  const std::string& project = call.requester.project_id;
  if (type.empty()) return Error("type is required (video/song/instrumental)");
  if (type == "video") {
    const auto video =
        TRY(call.service.videos.QueryVideoTask(call.ctx, id, project), "query video task failed");
    // The status is the one that the query reports, unlike the fixed kSucceeded of the generation
    // tools. A query that succeeds therefore says nothing yet about the task itself.
    return TaskState{video.status, video.task_id, video.video_url, video.video_path};
  }
  // The accepted type is whatever NameOf gives for a kind, so these names must agree with the
  // values in the schema. A type that matches neither kind falls through to the error below.
  for (const MusicKind kind : {MusicKind::kSong, MusicKind::kInstrumental}) {
    if (type != NameOf(kind)) continue;
    const auto track = TRY(call.service.music.QueryMusicTask(call.ctx, id, project, kind),
                           "query {} task failed", type);
    return TaskState{track.status, track.task_id, track.music_url};
  }
  return Errorf("unsupported task type: {}, supported: video/song/instrumental", type);
}

// The handler keeps a reference to the service but its own copy of the function pointer.
llm::ToolHandler Answering(const media::Service& service, Result<Json> (*tool)(const Call&)) {
  return [&service, tool](const Context& ctx, std::string_view text) -> Result<std::string> {
    const Result<Json> arguments = llm::ParseToolCallArguments(text);
    // When the arguments do not parse, the tool is not run and the parse error takes the place of
    // its answer.
    const Result<Json> answer = arguments
                                    ? tool({ctx, service, {llm::CtxProjectID(ctx)}, *arguments})
                                    : arguments.error().Wrap("parse arguments failed");
    if (answer) return answer->Sorted().Encode();
    // A failure is returned as an ordinary value, so the model gets to read it. A missing prompt,
    // for example, gives the status "error" and the error "prompt is required".
    return Json{{"status", "error"}, {"error", answer.error().text()}}.Encode();
  };
}

}  // namespace

void RegisterMediaTools(llm::ToolRegistry& registry, const media::Service& service) {
  registry.Register(
      "generate_video",
      "使用 Seedance 模型生成视频。支持文生视频和图生视频（首帧图片）。默认同步等待结果，最长10分钟。",
      llm::Schema({
          Param::String("prompt", "视频内容描述提示词（必填）").Required(),
          Param::String("model", "模型，默认 seedance-2.0，可选 seedance-2.0-fast")
              .OneOf({"seedance-2.0", "seedance-2.0-fast"}),
          Param::Integer("duration", "时长秒数，默认5，范围4-12"),
          Param::String("resolution", "分辨率，默认720p，可选480p").OneOf({"480p", "720p"}),
          Param::String("ratio", "宽高比，默认16:9，可选 9:16 / 1:1 等"),
          Param::String("image_path", "首帧图片本地路径（可选，提供后为图生视频）"),
      }),
      Answering(service, GenerateVideo));

  // The quality is described as being for gpt alone, but GenerateImage passes it on for either
  // engine.
  registry.Register(
      "generate_image",
      "生成图片。支持两个引擎：gpt（GPT-Image-2.0）和 seedream（火山方舟）。默认使用 gpt。",
      llm::Schema({
          Param::String("prompt", "图片内容描述提示词（必填）").Required(),
          Param::String("engine", "引擎：gpt 或 seedream，默认 gpt").OneOf({"gpt", "seedream"}),
          Param::String("size", "尺寸，gpt 默认 1024x1024，seedream 默认 1440x2560"),
          Param::String("quality", "质量（gpt 专用）：low / medium / high / auto")
              .OneOf({"low", "medium", "high", "auto"}),
      }),
      Answering(service, GenerateImage));

  registry.Register("generate_song",
                    "生成带歌词的歌曲。使用 Mureka API，同步等待结果，最长10分钟。",
                    llm::Schema({
                        Param::String("lyrics", "歌词内容（必填）").Required(),
                        Param::String("prompt", "风格描述，如 r&b, slow, passionate"),
                        Param::String("model", "模型，默认 auto"),
                    }),
                    Answering(service, GenerateSong));

  // The prompt is required here and optional for a song, in step with the checks in the two
  // functions.
  registry.Register(
      "generate_instrumental", "生成纯音乐（无歌词）。使用 Mureka API，同步等待结果，最长10分钟。",
      llm::Schema({
          Param::String("prompt", "风格描述，如 cinematic, upbeat, jazz（必填）").Required(),
          Param::String("model", "模型，默认 auto"),
      }),
      Answering(service, GenerateInstrumental));

  // The type is required along with the id because it decides which service is asked, and for
  // music also which kind.
  registry.Register("query_media_task",
                    "查询异步媒体任务状态。用于视频/歌曲/纯音乐任务的超时后续查询。",
                    llm::Schema({
                        Param::String("task_id", "任务ID（必填）").Required(),
                        Param::String("type", "任务类型（必填）：video / song / instrumental")
                            .OneOf({"video", "song", "instrumental"})
                            .Required(),
                    }),
                    Answering(service, QueryMediaTask));
}

}  // namespace loom::corvane::tools
