#pragma once

#include <string>
#include <string_view>

#include "base/core/result.h"
#include "skerrit/config/config.h"

namespace loom::skerrit::config {

inline constexpr std::string_view kStandardPath = "configs/config.toml";
inline constexpr std::string_view kWorkingDirectoryPath = "config.toml";

// The file to read and to write back to: `given` when it is not empty, else the first that exists
// of the two paths above and "~/.loomworks/skerrit.toml", else `fallback`.
std::string Locate(std::string_view given, std::string_view fallback = kStandardPath);

// The defaults, overlaid by the file when it exists.
Result<Config> DecodeFileNoValidate(std::string_view path);

// The same, with the required settings checked and the watched folders turned into real paths.
Result<Config> Load(std::string_view path);

// Replaces the file in one step, readable by its owner only, and creates its folder.
Result<void> Save(const Config& config, std::string_view path);

}  // namespace loom::skerrit::config
