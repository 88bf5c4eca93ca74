#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/http/router.h"
#include "platform/handler/web/reverse_proxy.h"

namespace loom::platform::handler {

// The directory of the web files. A relative one lies beside the running program.
std::string ResolveStaticDir(std::string_view configured);

// What the web-file listener serves: "/api..." and "/ws..." go to the API listener, and any other
// path gives its file or, as a route of the single-page front-end, index.html.
class WebHandler {
 public:
  // The API listener listens at `api_host` (every address where it is empty) and `api_port`.
  WebHandler(std::filesystem::path directory, std::string_view api_host, int api_port);

  const http::Router& router() const { return router_; }

 private:
  Result<http::Reply> Serve(http::Request& request);

  const std::filesystem::path directory_;
  ReverseProxy api_;
  http::Router router_;
};

}  // namespace loom::platform::handler
