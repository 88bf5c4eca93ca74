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

// The real path of an image that a caller hands in. It must lie among the uploads, or among the
// media that the project may read.
Result<std::string> ValidateLocalImagePath(std::string_view project_id, std::string_view path);

}  // namespace loom::corvane::media
