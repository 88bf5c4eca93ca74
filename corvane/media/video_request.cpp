/*
 * Fills in and checks a video request, then turns it into the JSON body that the provider takes.
 * Normalized has to come first, since SubmissionBody copies model, resolution, ratio and duration
 * as it finds them. SubmissionBody has Content admit the named images and then encode them one by
 * one; the Role that travels with an image decides whether a failed encoding fails the whole body
 * or costs just that image.
 */
#include "corvane/media/video_request.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/media/input_image.h"

namespace loom::corvane::media {
namespace {

struct Role {
  std::string_view name;
  std::string_view label;  // Of a frame, without which the video cannot be made.
  std::string_view added_message;
};

constexpr Role kFirstFrame{"first_frame", "首帧", "video: added first frame image"};
constexpr Role kLastFrame{"last_frame", "末帧", "video: added last frame image"};
// The empty label makes a reference optional once admitted: Content logs a failed encoding and
// goes on.
constexpr Role kReference{"reference_image", "", "video: added reference image"};

struct Attachment {
  Role role;
  InputImage image;
};

// Every image is checked before any is read.
Result<std::vector<Attachment>> AdmitImages(const ImageCaller& caller,
                                            const VideoRequest& request) {
  std::vector<Attachment> attachments;
  const auto admit = [&](const Role& role, const std::string& value) -> Result<void> {
    // An empty value means that no such image was asked for; an empty entry among the references
    // is passed over too.
    if (value.empty()) return {};
    // A refusal leaves the lambda, and the TRY around the call then ends AdmitImages, so at this
    // stage even a bad reference fails the request.
    InputImage image = TRY(InputImage::Admit(caller, value));
    attachments.push_back({role, std::move(image)});
    return {};
  };
  // The order of these calls becomes the order of the content items.
  TRY(admit(kFirstFrame, request.image_path));
  TRY(admit(kLastFrame, request.last_image_path));
  for (const std::string& reference : request.reference_images) TRY(admit(kReference, reference));
  return attachments;
}

Error FrameImageError(const Attachment& frame, const Error& error) {
  // Separates a fault of the server from one of the request: this one kind becomes kErrInternal
  // and is logged, the others go back as kErrValidation.
  if (!error.Is(kErrImageServerRead)) {
    return AppErrorf(kErrValidation, "{}图片处理失败: {}", frame.role.label, error);
  }
  log::Error("video: frame image exists but unreadable on server side",
             {{"error", error}, {"image_path", frame.image.name()}});
  return AppErrorf(kErrInternal, "{}图片读取失败（服务端无法读取该文件）: {}", frame.role.label,
                   error);
}

Result<Json> ImageItem(const Attachment& attachment) {
  const std::string url =
      TRY(attachment.image.DataURL(), "encode {} image failed", attachment.role.name);
  // Reached only after the encoding succeeded, so no failed image is reported as added.
  log::Info(attachment.role.added_message, {{"image_path", attachment.image.name()}});
  return Json{{"type", "image_url"}, {"image_url", {{"url", url}}}, {"role", attachment.role.name}};
}

Result<Json> Content(const ImageCaller& caller, const VideoRequest& request) {
  Json content = Json::Array({{{"type", "text"}, {"text", request.prompt}}});
  for (const Attachment& attachment : TRY(AdmitImages(caller, request))) {
    if (Result<Json> item = ImageItem(attachment)) {
      content.Push(*std::move(item));
    } else if (attachment.role.label.empty()) {
      // With three references of which the second cannot be encoded, the body carries the first
      // and the third.
      log::Warn("video: failed to add reference image, skipping",
                {{"error", item.error()}, {"path", attachment.image.name()}});
    } else {
      return FrameImageError(attachment, item.error());
    }
  }
  return content;
}

std::string ServiceTier(const VideoRequest& request) {
  // Compared as a prefix, so that kDefaultVideoModel, which has a suffix after it, belongs to the
  // series.
  if (!request.model.starts_with("doubao-seedance-2-0")) {
    // An explicit tier wins over offline_mode, which supplies "flex" when none is named.
    return FirstNonEmpty({request.service_tier, request.offline_mode ? "flex" : ""});
  }
  if (!request.service_tier.empty()) {
    log::Warn("video: service_tier not supported by seedance-2.0 series, dropping",
              {{"model", request.model}, {"service_tier", request.service_tier}});
  }
  if (request.offline_mode) {
    log::Warn(
        "video: offline_mode requested but seedance-2.0 series does not support service_tier, ignoring",
        {{"model", request.model}});
  }
  return "";
}

}  // namespace

Result<VideoRequest> Normalized(VideoRequest request) {
  if (request.prompt.empty()) return Error("prompt 不能为空");
  if (request.model.empty()) request.model = kDefaultVideoModel;
  if (request.resolution.empty()) request.resolution = "720p";
  if (request.ratio.empty()) request.ratio = "16:9";
  // Defaults go in before the checks, so 0 becomes 5 and passes, whereas 3, 13 and negative values
  // are refused below.
  if (request.duration == 0) request.duration = 5;

  if (request.duration < 4 || request.duration > 12) {
    return AppErrorf(kErrValidation, "duration 须在 4-12 秒之间，收到 {}", request.duration);
  }
  if (!IsOneOf(request.resolution, {"480p", "720p"})) {
    return AppErrorf(kErrValidation, "不支持的 resolution: {}（可选 480p/720p）",
                     Echoed(request.resolution));
  }
  if (!IsOneOf(request.ratio, {"16:9", "9:16", "1:1"})) {
    return AppErrorf(kErrValidation, "不支持的 ratio: {}（可选 16:9/9:16/1:1）",
                     Echoed(request.ratio));
  }
  return request;
}

Result<Json> SubmissionBody(const ImageCaller& caller, const VideoRequest& request) {
  Json content = TRY(Content(caller, request));
  // An unset generate_audio is sent as true; it takes an explicit false to turn the sound off.
  Json body{{"model", request.model},
            {"content", std::move(content)},
            {"resolution", request.resolution},
            {"ratio", request.ratio},
            {"duration", request.duration},
            {"generate_audio", request.generate_audio.value_or(true)}};
  // Without a tier the field is left out altogether, not sent empty.
  if (const std::string tier = ServiceTier(request); !tier.empty()) body.Set("service_tier", tier);
  return body;
}

}  // namespace loom::corvane::media
