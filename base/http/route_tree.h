/*
 * Declares the tree that a router fills while routes are bound and reads for each request.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/router.h"

namespace loom::http {

// Finds the route of a method and path. The matching rules are told at `Routes`.
class RouteTree {
 public:
  struct Route {
    std::vector<Middleware> middleware;
    Handler handler;
    std::vector<std::string> param_names{};
  };

  struct Match {
    // Points into the tree, so it is valid only as long as the tree lives.
    const Route* route;
    std::vector<PathParam> params;
  };

  void Add(std::string_view method, std::string_view pattern, Route route);
  std::optional<Match> Find(std::string_view method, std::string_view path) const;

  const std::vector<std::string>& listing() const { return listing_; }

 private:
  struct Node {
    // The transparent comparison finds a string_view without building a string.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> rest;
    // Empty on a node that is only a step towards longer patterns.
    std::optional<Route> route;
  };

  static const Route* Descend(const Node& node, std::string_view path,
                              std::vector<std::string_view>& values);

  std::map<std::string, Node, std::less<>> roots_;  // By method.
  std::vector<std::string> listing_;
};

}  // namespace loom::http
