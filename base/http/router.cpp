/*
 * Binds routes and takes a request through the middleware to its handler. Routes values gather a
 * prefix and a chain, and Bind hands both to the route tree. Dispatch runs the router's own
 * middleware around Route, which finds the match and runs that route's chain around its handler.
 * Next drives both chains and renders errors as replies on the way out.
 */
#include "base/http/router.h"

#include "base/http/route_tree.h"
#include "base/log/log.h"

namespace loom::http {
namespace {

constexpr std::string_view kAllMethods[] = {"GET",     "POST",   "PUT",     "PATCH", "HEAD",
                                            "OPTIONS", "DELETE", "CONNECT", "TRACE"};

std::string ToggleTrailingSlash(std::string path) {
  if (!path.ends_with('/')) return path + '/';
  path.pop_back();
  return path;
}

Reply RedirectToTwin(Request& request) {
  const std::string& target = request.target();
  // Only the path part is toggled: "/a/?x=1" becomes "/a?x=1", with the query kept.
  const size_t query = std::min(target.find('?'), target.size());
  request.reply_headers().Set("Location",
                              ToggleTrailingSlash(target.substr(0, query)) + target.substr(query));
  // A temporary redirect (307) obliges the client to repeat the method and body, which a permanent
  // one (301) does not.
  return EmptyReply(request.method() == "GET" ? kStatusMovedPermanently : kStatusTemporaryRedirect);
}

}  // namespace

Reply Next::operator()(Request& request) const {
  // Each step receives a Next over the remaining steps; when none remain, the handler runs.
  Result<Reply> reply = steps_.empty() ? handler_(request)
                                       : steps_.front()(request, Next(steps_.subspan(1), handler_));
  if (reply) return *std::move(reply);
  return request.router().envelope().Render(request, reply.error());
}

Routes Routes::Group(std::string_view prefix) const {
  Routes group = *this;
  group.prefix_ += prefix;
  return group;
}

Routes Routes::With(Middleware middleware) const {
  Routes group = *this;
  // Routes copy their chain; all of them must run the one instance, which may hold state.
  group.middleware_.emplace_back(
      [shared = std::make_shared<Middleware>(std::move(middleware))](
          Request& request, const Next& next) { return (*shared)(request, next); });
  return group;
}

void Routes::Bind(std::string_view method, std::string_view path, Handler handler) const {
  // The chain is copied at binding, so later With calls do not alter this route.
  tree_->Add(method, prefix_ + std::string(path),
             {.middleware = middleware_, .handler = std::move(handler)});
}

void Routes::Get(std::string_view path, Handler handler) const {
  Bind("GET", path, std::move(handler));
}

void Routes::Post(std::string_view path, Handler handler) const {
  Bind("POST", path, std::move(handler));
}

void Routes::Put(std::string_view path, Handler handler) const {
  Bind("PUT", path, std::move(handler));
}

void Routes::Patch(std::string_view path, Handler handler) const {
  Bind("PATCH", path, std::move(handler));
}

void Routes::Delete(std::string_view path, Handler handler) const {
  Bind("DELETE", path, std::move(handler));
}

void Routes::Any(std::string_view path, const Handler& handler) const {
  for (const std::string_view method : kAllMethods) Bind(method, path, handler);
}

Router::Router(Envelope envelope)
    : envelope_(envelope),
      tree_(std::make_unique<RouteTree>()),
      fallback_([](Request&) { return PageNotFound(); }) {}

// Defined here because the header only declares RouteTree, and destroying the unique_ptr needs the
// full type.
Router::~Router() = default;

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

Routes Router::Root() { return Routes(*tree_); }

void Router::SetFallback(Handler handler) { fallback_ = std::move(handler); }

void Router::MaskInLogs(std::string prefix, std::string placeholder) {
  masks_.push_back({std::move(prefix), std::move(placeholder)});
}

std::vector<std::string> Router::ListRoutes() const { return tree_->listing(); }

std::string Router::MaskedPath(std::string_view path) const {
  for (const auto& [prefix, placeholder] : masks_) {
    if (!path.starts_with(prefix)) continue;
    const size_t end = std::min(path.find('/', prefix.size()), path.size());
    return fmt::format("{}{}{}", prefix, placeholder, path.substr(end));
  }
  return std::string(path);
}

Reply Router::Dispatch(Request& request) const {
  // A named Handler, since Next keeps only a reference to it. As the innermost step it lets the
  // middleware run before any lookup, so unknown paths pass it too.
  const Handler route = [this](Request& routed) { return Route(routed); };
  try {
    return Next(middleware_, route)(request);
  } catch (const std::exception& crash) {
    log::Error("http: panic serving request",
               {{"panic", crash.what()}, {"path", request.LogPath()}});
    return EmptyReply(kStatusInternalServerError);
  }
}

Result<Reply> Router::Route(Request& request) const {
  if (auto match = tree_->Find(request.method(), request.path())) {
    // Set before the chain starts, so the route's middleware can read the parameters as well.
    request.set_params(std::move(match->params));
    return Next(match->route->middleware, match->route->handler)(request);
  }
  // Looks under the same method only, so a path bound for another method falls through to the
  // fallback.
  if (tree_->Find(request.method(), ToggleTrailingSlash(request.path()))) {
    return RedirectToTwin(request);
  }
  return fallback_(request);
}

}  // namespace loom::http
