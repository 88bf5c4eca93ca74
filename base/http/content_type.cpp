/*
 * Looks up a file's extension in a fixed table; only the name counts, as the file is never opened.
 */
#include "base/http/content_type.h"

#include <map>

#include "base/core/text.h"

namespace loom::http {

std::string_view ContentTypeOf(const std::filesystem::path& file) {
  // Built on the first call and only read afterwards, so threads can share it without a lock. Keys
  // are in lower case with their dot, and a new entry must be too, or the lookup below can't find
  // it.
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".ogg", "audio/ogg"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  // Only the last extension counts: "app.min.JS" gives ".JS" and then ".js", while "a.tar.gz"
  // gives ".gz", which isn't in the table. A file named just ".css" has no extension at all.
  const auto found = kTypes.find(ToLower(file.extension().string()));
  // Both results view string literals, so they stay valid after the call.
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

}  // namespace loom::http
