/*
 * Turns a prompt into stored image files through one of two providers, Ark for Seedream and OpenAI
 * for GPT. GenerateImage settles the engine and the size, obtains an admission from the task book,
 * runs the provider's branch, and then audits the result and marks the admission as recorded. Both
 * branches post JSON to the same path, ask for base64 data and save it through `store_`. They
 * differ in that Seedream takes reference images and may give several results, whereas GPT gives
 * one.
 */
#include "corvane/media/image_generator.h"

#include <algorithm>
#include <optional>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/errors/errors.h"
#include "corvane/media/input_image.h"

namespace loom::corvane::media {
namespace {

constexpr std::string_view kGenerationsPath = "/images/generations";
constexpr int64_t kMaxSeedreamImages = 15;  // References and results together.

// An entry with an empty b64_json has nothing to save, even when it has a url.
struct GeneratedImage {
  std::string b64_json;
  std::string url;
};
JSON_FIELDS(GeneratedImage, b64_json, url);

struct ImageGenResponse {
  std::vector<GeneratedImage> data;
  // A provider can answer with a fault inside a body that parses well, so both callers look at
  // this before they look at `data`.
  std::optional<ProviderFault> error;
};
JSON_FIELDS(ImageGenResponse, data, error);

// More bytes than any engine's name takes in any case, and than its echo shows.
constexpr size_t kLongestLoweredBytes = 1024;

// An unknown name is an error and not `false`, so it cannot fall through to GPT. GenerateImage
// deals with an empty engine before it asks.
Result<bool> IsSeedream(std::string_view engine) {
  const bool cut = engine.size() > kLongestLoweredBytes;
  // Lowering a bounded prefix keeps the work and the error text small however long the name is.
  // `cut` then sends such a name straight to the error.
  const std::string name = ToLower(CutBytes(engine, kLongestLoweredBytes));
  if (!cut && IsOneOf(name, {ImageEngine::kGPT, ImageEngine::kOpenAI})) return false;
  if (!cut && name == ImageEngine::kSeedream) return true;
  return AppErrorf(kErrValidation, "不支持的图像引擎: {}（可选 gpt/seedream）", Echoed(name));
}

// One that the project may not read fails the call; one that cannot be read is left out.
Result<std::vector<std::string>> EncodeReferences(const ImageCaller& caller,
                                                  const std::vector<std::string>& values) {
  std::vector<std::string> urls;
  for (const std::string& value : values) {
    // The two failures differ on purpose: TRY here ends the whole request, whereas an encoding
    // failure below is logged and the remaining references are still used, in their order.
    const InputImage image = TRY(InputImage::Admit(caller, value));
    Result<std::string> url = image.DataURL();
    if (log::WarnIfFailed(url, "image: failed to encode reference image, skipping",
                          {{"path", image.name()}})) {
      urls.push_back(*std::move(url));
    }
  }
  return urls;
}

Json SeedreamBody(std::string_view model, const ImageRequest& request,
                  const std::vector<std::string>& references) {
  // With 4 references and max_images 20, 15 - 4 leaves 11, so 11 are asked for; max_images 0 gives
  // 1. References left out during encoding do not use up room. The signed size lets the difference
  // fall below zero without wrapping.
  const int64_t count = std::max<int64_t>(
      1, std::min(request.max_images, kMaxSeedreamImages - std::ssize(references)));
  const std::string mode = FirstNonEmpty({request.mode, "standard"});
  log::Info("image: calling Seedream", {{"engine", ImageEngine::kSeedream},
                                        {"size", request.size},
                                        {"mode", mode},
                                        {"max_images", count},
                                        {"reference_images", references.size()}});
  Json body{{"model", model}, {"prompt", request.prompt},      {"size", request.size},
            {"n", count},     {"response_format", "b64_json"}, {"watermark", false}};
  // The field is left out entirely when there are no references.
  if (!references.empty()) body.Set("image", references);
  // Follows the clamped count, not the requested one: a request for 5 images that was cut to 1 is
  // sent as "disabled" and without the options.
  body.Set("sequential_image_generation", count > 1 ? "auto" : "disabled");
  if (count > 1) body.Set("sequential_image_generation_options", {{"max_images", count}});
  return body.Set("optimize_prompt_options", {{"mode", mode}});
}

}  // namespace

// An empty model name in the configuration falls back to the default of a fresh MediaConfig. Keys
// are not checked here, so the object can be built with one provider configured or none.
ImageGenerator::ImageGenerator(const config::MediaConfig& config, const MediaStore& store,
                               const TaskBook& book, const repository::UploadRecords& uploads)
    : ark_("ARK", config.ark.base_url, config.ark.api_key),
      openai_("OpenAI", config.openai.base_url, config.openai.api_key),
      ark_model_(FirstNonEmpty({config.ark.model, config::MediaConfig{}.ark.model})),
      openai_model_(FirstNonEmpty({config.openai.model, config::MediaConfig{}.openai.model})),
      store_(store),
      book_(book),
      uploads_(uploads) {}

// Looks at the key of the named engine alone. An unknown engine fails as well, through TRY.
Result<void> ImageGenerator::CheckConfigured(std::string_view engine) const {
  return TRY(IsSeedream(engine)) ? ark_.RequireKey() : openai_.RequireKey();
}

Result<ImageResponse> ImageGenerator::GenerateImage(const Context& ctx, const Requester& requester,
                                                    ImageRequest request) const {
  if (request.prompt.empty()) return Error("prompt 不能为空");
  // With no engine named, Seedream is taken if Ark has a key. Otherwise the choice is GPT, whether
  // or not OpenAI has one.
  const bool seedream = request.engine.empty() ? ark_.has_key() : TRY(IsSeedream(request.engine));
  // Needs the engine chosen above. The size is filled into the request itself because the provider
  // call and the price tier below must both see the same value.
  if (request.size.empty()) request.size = seedream ? "1440x2560" : "1024x1024";
  // Stands before the provider call, so a refused request reaches no provider. The object lives
  // until the method ends; on a failure in between it is destroyed without Recorded having been
  // called.
  Admission admission = TRY(book_.Admit(ctx, requester, request.prompt), "image generation failed");

  const ImageResponse response =
      TRY(seedream ? GenerateImageSeedream(ctx, requester.project_id, request)
                   : GenerateImageGPT(ctx, requester.project_id, request));
  // front() relies on both branches returning at least one path or an error. Usage counts the
  // images saved, not those requested: 3 saved out of 4 are 3 units.
  book_.AuditImageSuccess(requester, {.prompt = request.prompt,
                                      .product_path = response.image_paths.front(),
                                      .usage_units = std::ssize(response.image_paths),
                                      .price_tier = ImageTier(request.size)});
  admission.Recorded();
  return response;
}

// One image is asked for whatever max_images says, and reference images and mode are not used in
// this branch.
Result<ImageResponse> ImageGenerator::GenerateImageGPT(const Context& ctx,
                                                       const std::string& project_id,
                                                       const ImageRequest& request) const {
  const std::string_view quality =
      request.quality.empty() ? std::string_view("auto") : std::string_view(request.quality);
  const Json body{{"model", openai_model_},
                  {"prompt", request.prompt},
                  {"size", request.size},
                  {"quality", quality},
                  {"n", 1},
                  {"response_format", "b64_json"}};
  log::Info("image: calling GPT-Image-2.0",
            {{"engine", ImageEngine::kGPT}, {"size", request.size}, {"quality", quality}});
  const auto [images, fault] = TRY(openai_.PostJSON<ImageGenResponse>(ctx, kGenerationsPath, body),
                                   "GPT image generation failed");
  if (fault) return Errorf("GPT image API error: {} - {}", fault->code, fault->message);
  // Unlike the Seedream branch there is no other image to fall back on, so an empty first entry
  // fails the call.
  if (images.empty() || images.front().b64_json.empty())
    return Error("GPT image API returned empty data");

  const std::string path = TRY(store_.SaveBase64Image(ctx, images.front().b64_json, project_id),
                               "save GPT image failed");
  log::Info("image: GPT image saved", {{"save_path", path}});
  return ImageResponse{{path}, images.front().url, ImageEngine::kGPT};
}

Result<ImageResponse> ImageGenerator::GenerateImageSeedream(const Context& ctx,
                                                            const std::string& project_id,
                                                            const ImageRequest& request) const {
  // The project id goes along so that each reference is admitted for this project before its
  // content is sent to the provider.
  const auto references =
      TRY(EncodeReferences({ctx, uploads_, project_id}, request.reference_images));
  const auto [images, fault] =
      TRY(ark_.PostJSON<ImageGenResponse>(ctx, kGenerationsPath,
                                          SeedreamBody(ark_model_, request, references)),
          "Seedream image generation failed");
  if (fault) return Errorf("Seedream API error: {} - {}", fault->code, fault->message);
  if (images.empty()) return Error("Seedream API returned empty data");

  std::vector<std::string> paths;
  for (const GeneratedImage& image : images) {
    // Partial success is accepted: of 4 entries with one empty and one that cannot be saved, 2
    // paths are returned.
    if (image.b64_json.empty()) continue;
    const Result<std::string> path = store_.SaveBase64Image(ctx, image.b64_json, project_id);
    if (log::WarnIfFailed(path, "image: save Seedream image failed, skipping"))
      paths.push_back(*path);
  }
  // Keeps the promise that GenerateImage depends on when it takes the first path.
  if (paths.empty()) return Error("Seedream API returned empty image data");
  log::Info("image: Seedream image saved", {{"save_paths", paths}});
  return ImageResponse{paths, images.front().url, ImageEngine::kSeedream};
}

}  // namespace loom::corvane::media
