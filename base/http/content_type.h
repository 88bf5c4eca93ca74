#pragma once

#include <filesystem>
#include <string_view>

namespace loom::http {

// The media type that the file's extension stands for; "application/octet-stream" when unknown.
std::string_view ContentTypeOf(const std::filesystem::path& file);

}  // namespace loom::http
