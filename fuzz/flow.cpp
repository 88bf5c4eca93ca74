// Flow definitions are YAML that users upload. A flow that parses must be one whose every edge
// leads to a node, whose order holds each node once, and whose instances can walk it from the
// start with any outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "corvane/flow/flow_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom;
  using namespace loom::corvane::flow;
  const auto graph = ParseFlow({reinterpret_cast<const char*>(data), size});
  if (!graph) return 0;
  if (!graph->nodes.contains(graph->start_id)) std::abort();
  const std::set<std::string> ordered(graph->order.begin(), graph->order.end());
  if (ordered.size() != graph->order.size() || ordered.size() != graph->nodes.size()) std::abort();
  for (const auto& [id, node] : graph->nodes) {
    for (const Edge& edge : node.next) {
      if (!graph->nodes.contains(edge.to)) std::abort();
    }
  }

  const Json context = {{"score", 81}, {"name", "a"}, {"nested", {{"level", "2"}}}};
  for (const std::string_view outcome : {"", "on_approve", "on_reject", "next", "on_complete"}) {
    std::string current = graph->start_id;
    for (size_t step = 0; step <= graph->nodes.size() && !current.empty(); ++step) {
      const auto next = graph->NextNode(current, outcome, context);
      if (!next || (!next->empty() && !graph->nodes.contains(*next))) std::abort();
      current = *next;
    }
  }
  if (!Json::Parse(json::Encode(Json(*graph)))) std::abort();
  return 0;
}
