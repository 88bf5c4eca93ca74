/*
 * Splits the web listener's traffic by path: API and socket requests go through the reverse proxy,
 * and the rest is answered from a directory on disk. The constructor registers only a fallback,
 * which captures `this`, so a WebHandler must stay at its address while its router is in use.
 */
#include "platform/handler/web/web_handler.h"

#include <utility>

#include "base/core/text.h"
#include "base/http/static_files.h"
#include "base/os/environment.h"
#include "base/os/path.h"

namespace loom::platform::handler {

std::string ResolveStaticDir(std::string_view configured) {
  std::string directory = FirstNonEmpty({configured, "../web"});
  const auto program = os::ExecutablePath();
  if (os::IsAbsolutePath(directory) || !program) return directory;
  return os::JoinPath(os::DirName(*program), directory);
}

WebHandler::WebHandler(std::filesystem::path directory, std::string_view api_host, int api_port)
    : directory_(std::move(directory)), api_(api_host, api_port) {
  router_.MaskInLogs("/api/v1/public/shares/", ":token");
  router_.SetFallback([this](http::Request& request) { return Serve(request); });
}

Result<http::Reply> WebHandler::Serve(http::Request& request) {
  const std::string& path = request.path();
  if (path.starts_with("/api") || path.starts_with("/ws")) return api_.Serve(request);
  // A directory such as "/assets" is no regular file and gets index.html. The error_code overload
  // keeps a failed lookup from throwing.
  const auto file = http::PathBelow(directory_, path);
  std::error_code ignored;
  return http::ServeFile(
      request, std::filesystem::is_regular_file(file, ignored) ? file : directory_ / "index.html");
}

}  // namespace loom::platform::handler
