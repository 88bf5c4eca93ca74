#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::corvane::browser {

// The URL in the form that the browser is to open, provided that it is http or https and its host
// neither is nor resolves to an address of this machine or a private network. A whitelist that is
// not empty also admits only its domains and their subdomains.
Result<std::string> AllowedUrl(std::string_view text, std::span<const std::string> whitelist);

}  // namespace loom::corvane::browser
