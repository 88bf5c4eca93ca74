/*
 * Picks the search service that the config names and makes the text it gives storable. The
 * constructor completes the settings once and they stay constant, so the other methods can rely on
 * a lower-case provider name and positive counts. Search asks IsConfigured first and then goes
 * either to AskProvider or to a fixed notice; ReadPage goes to Metaso whichever provider is set.
 */
#include "corvane/service/websearch/web_search_service.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "corvane/service/websearch/providers.h"

namespace loom::corvane::websearch {
namespace {

constexpr std::string_view kBing = "bing";
constexpr std::string_view kCustom = "custom";
constexpr std::string_view kMetaso = "metaso";
constexpr std::string_view kSerper = "serper";

// Puts the defaults in place of settings that were left empty or make no sense.
config::WebSearchConfig Completed(config::WebSearchConfig config) {
  const config::WebSearchConfig defaults;
  // Makes "Bing" match kBing. The top-level base URL is not filled in below, because IsConfigured
  // takes an empty one as unset.
  config.provider = ToLower(config.provider);
  if (config.max_results < 1) config.max_results = defaults.max_results;

  if (config.metaso.base_url.empty()) config.metaso.base_url = defaults.metaso.base_url;
  if (config.metaso.scope.empty()) config.metaso.scope = defaults.metaso.scope;
  if (config.metaso.size < 1) config.metaso.size = defaults.metaso.size;

  if (config.serper.base_url.empty()) config.serper.base_url = defaults.serper.base_url;
  if (config.serper.gl.empty()) config.serper.gl = defaults.serper.gl;
  if (config.serper.hl.empty()) config.serper.hl = defaults.serper.hl;
  if (config.serper.num < 1) config.serper.num = defaults.serper.num;
  return config;
}

}  // namespace

WebSearchService::WebSearchService(config::WebSearchConfig config)
    : config_(Completed(std::move(config))) {}

Result<std::string> WebSearchService::Search(const Context& ctx, std::string_view query) const {
  if (IsConfigured()) return MarkUnstorable(TRY(AskProvider(ctx, query)));
  // The notice quotes the query, which can itself hold bytes that cannot be stored, so it is
  // marked as well.
  return MarkUnstorable(fmt::format(
      "{} 无法搜索 \"{}\"。请在配置文件中设置 web_search 相关 api_key。\n建议根据该主题自行调研相关背景信息。",
      kNotConfiguredMarker, query));
}

Result<std::string> WebSearchService::ReadPage(const Context& ctx, std::string_view url) const {
  if (config_.metaso.api_key.empty()) {
    return Errorf("metaso api_key not configured, cannot fetch page content");
  }
  return MarkUnstorable(TRY(ReadWithMetaso(ctx, client_, config_.metaso, url)));
}

bool WebSearchService::IsConfigured() const {
  // Metaso and Serper have keys of their own; the top-level key does not count for them.
  if (config_.provider == kMetaso) return !config_.metaso.api_key.empty();
  if (config_.provider == kSerper) return !config_.serper.api_key.empty();
  return !config_.api_key.empty() || !config_.base_url.empty();
}

Result<std::string> WebSearchService::AskProvider(const Context& ctx,
                                                  std::string_view query) const {
  if (config_.provider == kMetaso) return SearchMetaso(ctx, client_, config_.metaso, query);
  if (config_.provider == kSerper) return SearchSerper(ctx, client_, config_.serper, query);
  if (config_.provider == kBing) return SearchBing(ctx, client_, config_, query);
  if (config_.provider == kCustom) return SearchCustom(ctx, client_, config_, query);
  // An empty or unknown name, such as "google", also ends here.
  return SearchSerpApi(ctx, client_, config_, query);
}

}  // namespace loom::corvane::websearch
