/*
 * Keeps one tree of path segments per method and looks paths up in it. Add walks or creates a node
 * for each segment and puts the route on the last; Find lets Descend walk the same way, collecting
 * the values matched by parameters. Both cut paths with FirstSegment, so patterns and requests
 * split alike.
 */
#include "base/http/route_tree.h"

#include <stdexcept>
#include <utility>

namespace loom::http {
namespace {

// Cuts "/a/b" into "a" and "/b".
std::pair<std::string_view, std::string_view> FirstSegment(std::string_view path) {
  // Needs a path that starts with a slash. "/a" gives "a" and an empty rest, and "//b" gives an
  // empty segment and "/b".
  const size_t end = std::min(path.find('/', 1), path.size());
  return {path.substr(1, end - 1), path.substr(end)};
}

}  // namespace

void RouteTree::Add(std::string_view method, std::string_view pattern, Route route) {
  std::string line = fmt::format("{} {}", method, pattern);
  if (!pattern.starts_with('/')) throw std::logic_error("route is not absolute: " + line);

  Node* node = &roots_[std::string(method)];
  while (!pattern.empty()) {
    const auto [segment, remainder] = FirstSegment(pattern);
    const bool is_param = segment.starts_with(':');
    const bool is_rest = segment.starts_with('*');
    if (is_rest && !remainder.empty()) throw std::logic_error("route is too long: " + line);
    // Names belong to the route, not the node, because routes that share a parameter node may name
    // it differently.
    if (is_param || is_rest) route.param_names.emplace_back(segment.substr(1));
    auto& child = is_param  ? node->param
                  : is_rest ? node->rest
                            : node->literals[std::string(segment)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
    pattern = remainder;
  }
  // "/x/:id" and "/x/:other" end at the same node, so they collide here.
  if (node->route) throw std::logic_error("route is bound twice: " + line);
  node->route = std::move(route);
  listing_.push_back(std::move(line));
}

std::optional<RouteTree::Match> RouteTree::Find(std::string_view method,
                                                std::string_view path) const {
  const auto root = roots_.find(method);
  if (root == roots_.end()) return std::nullopt;
  std::vector<std::string_view> values;
  const Route* route = Descend(root->second, path, values);
  if (route == nullptr) return std::nullopt;

  Match match{.route = route, .params = {}};
  // Each parameter or rest node passed adds one value, so values and param_names have equal length
  // and order.
  for (size_t i = 0; i < values.size(); ++i) {
    match.params.push_back({route->param_names[i], std::string(values[i])});
  }
  return match;
}

const RouteTree::Route* RouteTree::Descend(const Node& node, std::string_view path,
                                           std::vector<std::string_view>& values) {
  if (path.empty()) return node.route ? &*node.route : nullptr;
  const auto [segment, remainder] = FirstSegment(path);
  if (const auto literal = node.literals.find(segment); literal != node.literals.end()) {
    if (const Route* route = Descend(*literal->second, remainder, values)) return route;
  }
  if (node.param && !segment.empty()) {
    values.push_back(segment);
    if (const Route* route = Descend(*node.param, remainder, values)) return route;
    // Drops the value of the abandoned branch, which would otherwise shift later ones onto wrong
    // names.
    values.pop_back();
  }
  if (!node.rest) return nullptr;
  values.push_back(path);
  // Add lets a rest segment only end a pattern, so its node has a route.
  return &*node.rest->route;
}

}  // namespace loom::http
