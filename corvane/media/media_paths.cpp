/*
 * Maps projects to media folders and stored files to API paths, and decides which local files a
 * project may read. Callers' paths go through RealPath first, so the bound and owner checks see
 * where a file really lies. SegmentsBelow splits what lies under a root into elements, and
 * CheckOwner compares the second with ProjectSegment, the same mapping by which OutputDir names
 * the folder.
 */
#include "corvane/media/media_paths.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/directory.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/errors/errors.h"
#include "corvane/model/media_task.h"

namespace loom::corvane::media {
namespace {

constexpr std::string_view kUploadRoot = "./data/uploads";
// The folder for a blank project id; CheckOwner opens it to every project.
constexpr std::string_view kUnassigned = "_unassigned";

struct MediaFormat {
  std::string_view extension;
  std::string_view content_type;
};

// Extensions are lower case with their dot, because ResolveMediaFilePath lowers what it looks up.
// An extension missing here is not served.
constexpr std::array<MediaFormat, 9> kFormats{{{".png", "image/png"},
                                               {".jpg", "image/jpeg"},
                                               {".jpeg", "image/jpeg"},
                                               {".webp", "image/webp"},
                                               {".mp4", "video/mp4"},
                                               {".webm", "video/webm"},
                                               {".mp3", "audio/mpeg"},
                                               {".wav", "audio/wav"},
                                               {".ogg", "audio/ogg"}}};

// Makes a single folder name of an id: "p/1.x" becomes "p_1_x", so no separator or dot survives.
// An empty result gives "_unassigned".
std::string ProjectSegment(std::string_view project_id) {
  std::string segment;
  for (const char32_t character : ToChars(Trim(project_id))) {
    const char ascii = character < 0x80 ? static_cast<char>(character) : '_';
    segment += IsAsciiAlnum(ascii) || ascii == '-' ? ascii : '_';
  }
  return FirstNonEmpty({segment, kUnassigned});
}

Result<std::string> RealPath(std::string_view path) {
  // A caller's long text is refused before it is copied, in the words that resolving it gives.
  if (path.size() > os::kMaxPathBytes) {
    return Errorf("cannot resolve real path: {}", Echoed(path));
  }
  const std::string absolute = TRY(os::AbsolutePath(path));
  // Comes before ResolveReal, so that a special form is refused before the path is followed on the
  // disk.
  TRY(os::RejectSpecialForms(absolute));
  return os::ResolveReal(absolute);
}

// The elements that lead from `root` to a real path; nothing when it lies elsewhere.
std::optional<std::vector<std::string>> SegmentsBelow(std::string_view root,
                                                      const std::string& real) {
  // The root is resolved too, since under a linked data folder a resolved path would not match the
  // plain root. A root that cannot be resolved contains nothing.
  const Result<std::string> real_root = RealPath(root);
  if (!real_root || !os::WithinRoot(*real_root, real)) return std::nullopt;
  return Split(os::ToSlash(os::RelativePath(*real_root, real).value_or("")), "/");
}

// A file that lies directly in its kind's folder, or in "_unassigned", is every project's.
Result<void> CheckOwner(std::string_view project_id, const std::vector<std::string>& segments) {
  // {"image", "p1", "a.png"} needs a project whose segment is "p1"; {"image", "a.png"} is open to
  // all. The size test comes first and keeps segments[1] in range.
  if (segments.size() < 3 || IsOneOf(segments[1], {ProjectSegment(project_id), kUnassigned}))
    return {};
  return AppError(kErrForbidden, "无权访问其他项目的产物");
}

bool IsAbsoluteOnWindows(std::string_view path) {
  static const Regex kDriveOrShare(R"(^(?:[A-Za-z]:[/\\]|[/\\]{2}[^/\\]+[/\\][^/\\]))");
  return kDriveOrShare.Matches(path);
}

}  // namespace

std::string OutputDir(std::string_view kind, std::string_view project_id) {
  return os::JoinPath(kMediaRoot, kind, ProjectSegment(project_id));
}

std::string MediaFileURL(std::string_view local_path) {
  const Result<std::string> root = os::AbsolutePath(kMediaRoot);
  const Result<std::string> path = os::AbsolutePath(local_path);
  // The root itself is refused, as no name would be left after it.
  if (!root || !path || *path == *root || !os::WithinRoot(*root, *path)) return "";
  // The 1 skips the separator: below a root "/srv/data/media", the file
  // "/srv/data/media/image/p1/a.png" gives "/api/v1/media/files/image/p1/a.png".
  return "/api/v1/media/files/" + os::ToSlash(path->substr(root->size() + 1));
}

Result<ServedFile> ResolveMediaFilePath(std::string_view project_id, std::string_view relative) {
  using model::MediaType;
  const std::string cleaned = Trim(ReplaceAll(relative, "\\", "/"), "/");
  if (cleaned.empty()) return AppError(kErrValidation, "产物路径不能为空");
  // Tests the raw text, because `cleaned` has lost its leading slashes and "//host/share/a" would
  // look relative there.
  if (IsAbsoluteOnWindows(relative)) return AppError(kErrValidation, "产物路径必须为相对路径");

  const std::string real = TRY_OR(RealPath(os::JoinPath(kMediaRoot, cleaned)),
                                  AppErrorf(kErrValidation, "产物路径非法: {}", error));
  const auto segments = SegmentsBelow(kMediaRoot, real);
  if (!segments) return AppErrorf(kErrValidation, "产物路径越界: {}", relative);
  // The first element is the kind, so any other folder below the root is not served.
  if (segments->size() < 2 ||
      !IsOneOf(segments->front(), {MediaType::kImage, MediaType::kVideo, MediaType::kMusic})) {
    return AppError(kErrValidation, "产物路径格式应为 {image|video|music}/{projectID}/{name}");
  }
  TRY(CheckOwner(project_id, *segments));

  const std::string extension = ToLower(os::Extension(real));
  // The resolved file's extension counts, so a link named "a.png" does not pass a file of another
  // type off as an image.
  const auto* format = std::ranges::find(kFormats, extension, &MediaFormat::extension);
  if (format == kFormats.end()) return AppErrorf(kErrValidation, "不支持的产物类型: {}", extension);
  if (!os::IsFile(real)) return AppError(kErrNotFound, "产物不存在");
  return ServedFile{real, format->content_type};
}

Result<LocalImage> ValidateLocalImagePath(std::string_view project_id, std::string_view path) {
  const std::string real =
      TRY_OR(RealPath(path), AppErrorf(kErrValidation, "图片路径非法: {}", error));
  // Media come first because their path tells the owner. An upload leaves here with its owner
  // unchecked; InputImage::Admit does that from the records.
  if (const auto segments = SegmentsBelow(kMediaRoot, real)) {
    TRY(CheckOwner(project_id, *segments));
    return LocalImage{.real_path = real};
  }
  if (!SegmentsBelow(kUploadRoot, real)) return ImageOutOfBounds(path);
  return LocalImage{.real_path = real, .upload = true};
}

Error ImageOutOfBounds(std::string_view path) {
  return AppErrorf(kErrValidation, "图片路径越界: {}（仅允许 {} 目录内的文件）", path,
                   FormatList(std::array{kMediaRoot, kUploadRoot}));
}

bool IsImageName(std::string_view path) {
  // Keep in step with the image rows of kFormats.
  return IsOneOf(ToLower(os::Extension(path)), {".png", ".jpg", ".jpeg", ".webp"});
}

}  // namespace loom::corvane::media
