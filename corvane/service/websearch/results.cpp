/*
 * Lays out a query and its results as Markdown, numbered from 1; a graph without a description is
 * left out, and no results leave just the heading.
 */
#include "corvane/service/websearch/results.h"

#include <fmt/format.h>

namespace loom::corvane::websearch {

std::string FormatSearchResults(std::string_view query, std::span<const SearchResult> results,
                                const KnowledgeGraph& graph) {
  std::string text = fmt::format("## 网络搜索结果：「{}」\n\n", query);
  if (!graph.description.empty()) {
    text += fmt::format("**{}**\n{}\n\n", graph.title, graph.description);
  }
  for (int number = 0; const SearchResult& result : results) {
    // A reader elsewhere depends on this order and spacing.
    text += fmt::format("{}. **{}**\n   {}\n   {}\n\n", ++number, result.title, result.snippet,
                        result.link);
  }
  return text;
}

}  // namespace loom::corvane::websearch
