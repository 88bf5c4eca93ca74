#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"

// Where media lie, "./data/media/<kind>/<project>/<name>", and who may read them.
namespace loom::corvane::media {

inline constexpr std::string_view kMediaRoot = "./data/media";

// The project's folder for one model::MediaType.
std::string OutputDir(std::string_view kind, std::string_view project_id);

// The path at which the API serves a stored file; empty for a file outside the media root.
std::string MediaFileURL(std::string_view local_path);

struct ServedFile {
  std::string path;
  std::string_view content_type;
};

// The way back, from a path below the media root that a caller of the project names.
Result<ServedFile> ResolveMediaFilePath(std::string_view project_id, std::string_view relative);

struct LocalImage {
  std::string real_path;
  // Among the uploads. Whose an upload is, its path does not tell: the records of the uploads do.
  bool upload = false;
};

// Where an image that a caller hands in really lies. It must lie among the media that the project
// may read, or among the uploads.
Result<LocalImage> ValidateLocalImagePath(std::string_view project_id, std::string_view path);

// The refusal of an image, named by `path`, that lies elsewhere or is not the project's to name.
Error ImageOutOfBounds(std::string_view path);

// Whether the extension of `path` is that of an image of the media table.
bool IsImageName(std::string_view path);

}  // namespace loom::corvane::media
