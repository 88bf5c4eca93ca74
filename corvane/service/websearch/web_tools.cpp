/*
 * Offers a WebSearchService to models as two tools, one that searches and one that reads a page.
 * Each handler decodes its JSON arguments, refuses an empty value before anything is logged or
 * sent, and logs a failure of the service before passing it on.
 */
#include "corvane/service/websearch/web_tools.h"

#include "base/log/log.h"

namespace loom::corvane::websearch {
namespace {

using llm::Param;

struct SearchArguments {
  std::string query;
  int64_t num_results = 0;
};
JSON_FIELDS(SearchArguments, query, num_results);

struct FetchArguments {
  std::string url;
};
JSON_FIELDS(FetchArguments, url);

Result<std::string> Search(const WebSearchService& service, const Context& ctx,
                           std::string_view arguments) {
  const std::string query = TRY(llm::DecodeArguments<SearchArguments>(arguments)).query;
  // A missing key leaves the string empty, so this catches "{}" as well as an empty query, without
  // relying on the schema.
  if (query.empty()) return Errorf("query is required");
  log::Info("web_search tool called", {{"query", query}});
  auto results = service.Search(ctx, query);
  log::ErrorIfFailed(results, "web_search failed", {{"query", query}});
  return results;
}

Result<std::string> Fetch(const WebSearchService& service, const Context& ctx,
                          std::string_view arguments) {
  const std::string url = TRY(llm::DecodeArguments<FetchArguments>(arguments)).url;
  if (url.empty()) return Errorf("url is required");
  log::Info("fetch_page tool called", {{"url", url}});
  auto page = service.ReadPage(ctx, url);
  log::ErrorIfFailed(page, "fetch_page failed", {{"url", url}});
  return page;
}

}  // namespace

void RegisterWebSearchTool(llm::ToolRegistry& registry, const WebSearchService& service) {
  // Without std::cref, bind_front would store a copy of the service. Bound this way, the handler
  // still takes the context and the arguments.
  registry.Register(
      "web_search",
      "在互联网上搜索信息。用于研究行业背景、竞品分析、市场趋势等。返回搜索结果的标题、摘要和链接。",
      llm::Schema({Param::String("query", "搜索查询关键词").Required(),
                   Param::Integer("num_results", "期望返回的结果数（默认5）").With("default", 5)}),
      std::bind_front(Search, std::cref(service)));
  log::Info("web_search tool registered");
}

void RegisterFetchPageTool(llm::ToolRegistry& registry, const WebSearchService& service) {
  // Registration does not look at the Metaso key; without one, each call fails in ReadPage.
  registry.Register(
      "fetch_page",
      "抓取指定网页的全文内容，以 markdown 格式返回。用于在搜索后深入阅读某条结果、提取网页正文。",
      llm::Schema({Param::String("url", "要抓取全文的网页 URL").Required()}),
      std::bind_front(Fetch, std::cref(service)));
  log::Info("fetch_page tool registered");
}

}  // namespace loom::corvane::websearch
