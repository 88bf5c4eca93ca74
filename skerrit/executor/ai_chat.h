#pragma once

#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "skerrit/config/config.h"

namespace loom::skerrit::executor {

// Puts `query` to the local OpenAI-compatible server and gives its reply. Without such a server the
// query is handed back, marked as forwarded.
Result<std::string> AIChat(const Context& ctx, const config::LLMConfig& config,
                           std::string_view query);

}  // namespace loom::skerrit::executor
