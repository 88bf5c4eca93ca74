#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"
#include "skerrit/config/config.h"

namespace loom::skerrit::config {

// The defaults, overlaid by the keys that `text` names. Unknown keys are ignored, but told of in
// the config's warnings, as is a duration given as a count of nanoseconds rather than a text such
// as "1m30s".
Result<Config> DecodeToml(std::string_view text);

// Every key of every section. Fails on a text that is not UTF-8, which could not be read back.
Result<std::string> EncodeToml(const Config& config);

}  // namespace loom::skerrit::config
