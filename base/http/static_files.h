#pragma once

#include <filesystem>
#include <string_view>

#include "base/core/result.h"
#include "base/http/reply.h"
#include "base/http/request.h"
#include "base/http/router.h"

namespace loom::http {

// Sends a regular file, honouring a byte range and If-Modified-Since; anything else at `path` is
// `PageNotFound`. The content type follows the extension unless `content_type` is given. All that
// is sent comes from the one open file.
Result<Reply> ServeFile(Request& request, const std::filesystem::path& path,
                        std::string_view content_type = {});

// Where `url_path` lies below `root`. No ".." leads above the root.
std::filesystem::path PathBelow(const std::filesystem::path& root, std::string_view url_path);

// Binds GET and HEAD of `path` to one file.
void BindFile(const Routes& routes, std::string_view path, std::filesystem::path file);

// Binds GET and HEAD of everything below `prefix` to the files below `root`. A directory is served
// through its index.html and never listed. A link is followed only where it leads, by a relative
// path, to what lies below `root`, also while whoever writes in the tree keeps changing it; the
// content type follows the name asked for.
void BindDirectory(const Routes& routes, std::string_view prefix, std::filesystem::path root);

}  // namespace loom::http
