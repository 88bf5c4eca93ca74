// What each outside service is asked and how its answer is read. Private to this package.
#pragma once

#include <string>
#include <string_view>

#include "base/http/client/client.h"
#include "corvane/config/config.h"

namespace loom::corvane::websearch {

// Uses `config.base_url` as the full endpoint, or the public one when it is empty. Any status but
// 200 is a failure.
Result<std::string> SearchSerpApi(const Context& ctx, const http::Client& client,
                                  const config::WebSearchConfig& config, std::string_view query);
Result<std::string> SearchBing(const Context& ctx, const http::Client& client,
                               const config::WebSearchConfig& config, std::string_view query);
// Needs a base URL but no key, and gives the body undecoded.
Result<std::string> SearchCustom(const Context& ctx, const http::Client& client,
                                 const config::WebSearchConfig& config, std::string_view query);
Result<std::string> SearchSerper(const Context& ctx, const http::Client& client,
                                 const config::SerperSearchConfig& config, std::string_view query);
// Sends scope and size as they stand, so they must already be completed. Without any listed page
// it gives the beginning of the raw answer.
Result<std::string> SearchMetaso(const Context& ctx, const http::Client& client,
                                 const config::MetasoSearchConfig& config, std::string_view query);
// Gives at most 256 KiB, cut between characters.
Result<std::string> ReadWithMetaso(const Context& ctx, const http::Client& client,
                                   const config::MetasoSearchConfig& config, std::string_view url);

}  // namespace loom::corvane::websearch
