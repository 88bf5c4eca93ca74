// std::filesystem paths in and out of the program's UTF-8. A path made of `char` would be read in
// the system's code page on Windows, which cannot spell most names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace loom::os {

inline std::filesystem::path NativePath(std::string_view path) {
  return std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size());
}

inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::string GenericUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

}  // namespace loom::os
