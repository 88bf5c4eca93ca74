#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/result.h"
#include "base/http/envelope.h"
#include "base/http/reply.h"
#include "base/http/request.h"

namespace loom::http {

// Runs on a worker thread and may block. An error is answered in the router's envelope.
using Handler = std::function<Result<Reply>(Request&)>;

class Next;

// One step before a handler: it either answers by itself or returns `next(request)`.
using Middleware = std::function<Result<Reply>(Request&, const Next&)>;

// The rest of a chain. Its failures come back already rendered.
class Next {
 public:
  Next(std::span<const Middleware> steps, const Handler& handler)
      : steps_(steps), handler_(handler) {}

  Reply operator()(Request& request) const;

 private:
  std::span<const Middleware> steps_;
  const Handler& handler_;
};

class Router;
class RouteTree;

template <typename Owner>
class MemberRoutes;

// A path prefix and the middleware that guards it. Cheap to copy; refers to its router.
//
// In a path, `:name` matches one segment and a final `*name` the rest, with its leading "/". A
// literal segment is tried first, then a parameter, then a rest. Binding a method and path twice
// is a programming error and ends the process.
class Routes {
 public:
  // The routes below `prefix`, with the same middleware.
  Routes Group(std::string_view prefix) const;
  // The same, for binding member functions of `owner`, which must outlive the router:
  //
  //   const auto meetings = routes.Group("/projects/:id/meetings", this);
  //   meetings.Put("/:mid", &MeetingHandler::Rename);
  template <typename Owner>
  MemberRoutes<Owner> Group(std::string_view prefix, Owner* owner) const {
    return MemberRoutes<Owner>(Group(prefix), owner);
  }
  // The same prefix with one more middleware, which runs after the present ones.
  Routes With(Middleware middleware) const;

  void Bind(std::string_view method, std::string_view path, Handler handler) const;
  void Get(std::string_view path, Handler handler) const;
  void Post(std::string_view path, Handler handler) const;
  void Put(std::string_view path, Handler handler) const;
  void Patch(std::string_view path, Handler handler) const;
  void Delete(std::string_view path, Handler handler) const;
  // Every method.
  void Any(std::string_view path, const Handler& handler) const;

 private:
  friend class Router;
  explicit Routes(RouteTree& tree) : tree_(&tree) {}

  RouteTree* tree_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
};

// Binds the member functions of one handler object; see `Routes::Group`.
template <typename Owner>
class MemberRoutes {
 public:
  MemberRoutes(Routes routes, Owner* owner) : routes_(std::move(routes)), owner_(owner) {}

  void Get(std::string_view path, auto method) const { routes_.Get(path, Bound(method)); }
  void Post(std::string_view path, auto method) const { routes_.Post(path, Bound(method)); }
  void Put(std::string_view path, auto method) const { routes_.Put(path, Bound(method)); }
  void Patch(std::string_view path, auto method) const { routes_.Patch(path, Bound(method)); }
  void Delete(std::string_view path, auto method) const { routes_.Delete(path, Bound(method)); }
  void Any(std::string_view path, auto method) const { routes_.Any(path, Bound(method)); }

 private:
  Handler Bound(auto method) const {
    return [owner = owner_, method](Request& request) { return (owner->*method)(request); };
  }

  Routes routes_;
  Owner* owner_;
};

// The whole HTTP surface of a program. Set up on one thread before serving; then only read.
//
// A path that misses a route only by a trailing slash is redirected to it. A path that is bound
// only under another method counts as unknown.
class Router {
 public:
  explicit Router(Envelope envelope = {});
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  ~Router();

  // Adds a step that every request passes, also one for an unknown path.
  void Use(Middleware middleware);
  Routes Root();
  // Replaces `PageNotFound` as the answer to unknown paths.
  void SetFallback(Handler handler);
  // Has `Request::LogPath` show `placeholder` for the secret segment that follows `prefix`.
  void MaskInLogs(std::string prefix, std::string placeholder);

  // "METHOD /path" of every route, in the order of binding.
  std::vector<std::string> ListRoutes() const;
  const Envelope& envelope() const { return envelope_; }
  std::string MaskedPath(std::string_view path) const;

  Reply Dispatch(Request& request) const;

 private:
  struct Mask {
    std::string prefix;
    std::string placeholder;
  };

  Result<Reply> Route(Request& request) const;

  Envelope envelope_;
  std::vector<Middleware> middleware_;
  std::unique_ptr<RouteTree> tree_;
  Handler fallback_;
  std::vector<Mask> masks_;
};

}  // namespace loom::http
