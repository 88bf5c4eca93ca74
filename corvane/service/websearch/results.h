#pragma once

#include <span>
#include <string>
#include <string_view>

namespace loom::corvane::websearch {

struct SearchResult {
  std::string title;
  std::string link;
  std::string snippet;
};

// A search engine's own summary of the subject.
struct KnowledgeGraph {
  std::string title;
  std::string description;
};

// The results as Markdown for a prompt. Deep research reads its sources back from this layout.
std::string FormatSearchResults(std::string_view query, std::span<const SearchResult> results,
                                const KnowledgeGraph& graph = {});

}  // namespace loom::corvane::websearch
