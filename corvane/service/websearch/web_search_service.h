#pragma once

#include <string>
#include <string_view>

#include "base/http/client/client.h"
#include "corvane/config/config.h"

namespace loom::corvane::websearch {

// How the text begins that stands in for results when no provider has been configured.
inline constexpr std::string_view kNotConfiguredMarker = "[Web Search 未配置]";

// Searches the public web and reads its pages, both through outside services. Every text that it
// gives is valid UTF-8 without NUL. Thread-safe.
class WebSearchService {
 public:
  explicit WebSearchService(config::WebSearchConfig config);

  // The results as text for a prompt. Having no provider is no failure: the text then says so.
  Result<std::string> Search(const Context& ctx, std::string_view query) const;

  // The first 256 KiB of a page's text. Needs the Metaso key, whichever provider searches.
  Result<std::string> ReadPage(const Context& ctx, std::string_view url) const;

 private:
  bool IsConfigured() const;
  Result<std::string> AskProvider(const Context& ctx, std::string_view query) const;

  const config::WebSearchConfig config_;
  const http::Client client_{{.timeout = 30s}};
};

}  // namespace loom::corvane::websearch
