#include "base/http/static_files.h"

#include <algorithm>
#include <optional>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/http/content_type.h"
#include "base/http/http_date.h"
#include "base/http/stream.h"
#include "base/http/wire/escape.h"
#include "base/os/file.h"
#include "base/os/native_path.h"

namespace loom::http {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPieceBytes = 128 << 10;

struct ByteRange {
  uint64_t begin;
  uint64_t end;  // Exclusive. A range that is empty cannot be satisfied.
};

// Nothing unless the header asks for exactly one range; the whole file answers all others.
std::optional<ByteRange> ParseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit) || size == 0) return std::nullopt;
  const auto ends = SplitOnce(header.substr(kUnit.size()), "-");
  if (!ends) return std::nullopt;
  const auto first = ParseUint(ends->first);
  const auto last = ParseUint(ends->second);
  if (ends->first.empty() && last) return ByteRange{size - std::min(*last, size), size};
  if (!first || (!last && !ends->second.empty())) return std::nullopt;
  return ByteRange{*first, std::min(last.value_or(size), size - 1) + 1};
}

Reply SendRange(Request& request, int status, os::File& file, ByteRange range) {
  request.reply_headers().Set("Content-Length", std::to_string(range.end - range.begin));
  ReplyStream stream(request, status);
  if (request.method() == "HEAD" || !file.Seek(static_cast<int64_t>(range.begin))) {
    return stream.Finish();
  }
  std::string piece;
  for (uint64_t left = range.end - range.begin; left > 0; left -= piece.size()) {
    piece.resize(std::min(left, kPieceBytes));
    const auto size = file.Read(piece);
    if (!size || *size == 0) break;
    piece.resize(*size);
    if (!stream.Write(piece)) break;
  }
  return stream.Finish();
}

// Everything about the file comes from the open file, never again from a path, which whoever
// writes in the tree could have pointed elsewhere meanwhile.
Result<Reply> SendFile(Request& request, os::File& file, std::string_view content_type) {
  const auto info = file.Info();
  if (!info || !info->is_file()) return PageNotFound();
  const uint64_t size = static_cast<uint64_t>(info->size);
  const std::chrono::sys_seconds modified{std::chrono::seconds(info->modified.Unix())};

  Headers& headers = request.reply_headers();
  headers.Set("Last-Modified", FormatHttpDate(modified));
  const auto cached = ParseHttpDate(request.Header("If-Modified-Since"));
  if (cached && modified <= *cached) return EmptyReply(kStatusNotModified);

  headers.Set("Accept-Ranges", "bytes");
  headers.Set("Content-Type", content_type);
  const std::string if_range = request.Header("If-Range");
  const auto range = ParseRange(request.Header("Range"), size);
  if (!range || (!if_range.empty() && ParseHttpDate(if_range) != modified)) {
    return SendRange(request, kStatusOk, file, {0, size});
  }
  if (range->begin >= range->end) {
    headers.Set("Content-Range", fmt::format("bytes */{}", size));
    return TextReply(kStatusRangeNotSatisfiable, "invalid range");
  }
  headers.Set("Content-Range", fmt::format("bytes {}-{}/{}", range->begin, range->end - 1, size));
  return SendRange(request, kStatusPartialContent, file, *range);
}

// The path that `url_path` names below the served root, relative to it.
fs::path RelativeBelow(std::string_view url_path) {
  const fs::path rooted = fs::path("/") / TrimLeft(url_path, "/\\");
  return rooted.lexically_normal().relative_path();
}

// The system opens the file only where its links, also ones changed while it opens, lead below
// `root`. It is served by the name asked for.
Result<Reply> ServeBelow(Request& request, const fs::path& root) {
  const std::string base = os::Utf8(root);
  const fs::path relative = RelativeBelow(request.Param("filepath"));
  auto file = os::File::OpenBelow(base, relative.empty() ? "." : os::Utf8(relative));
  if (!file) return PageNotFound();
  const auto info = file->Info();
  if (!info || !info->is_directory()) return SendFile(request, *file, ContentTypeOf(relative));
  const fs::path index = relative / "index.html";
  auto page = os::File::OpenBelow(base, os::Utf8(index));
  if (!page) return PageNotFound();
  if (request.path().ends_with('/')) return SendFile(request, *page, ContentTypeOf(index));

  // The page's relative links resolve only against a path that ends in a slash.
  const std::string query = request.query().empty() ? "" : "?" + request.query().Encode();
  const std::string name = PathEscape(Split(request.path(), "/").back());
  request.reply_headers().Set("Location", fmt::format("{}/{}", name, query));
  return EmptyReply(kStatusMovedPermanently);
}

void BindReads(const Routes& routes, std::string_view path, const Handler& handler) {
  routes.Get(path, handler);
  routes.Bind("HEAD", path, handler);
}

}  // namespace

Result<Reply> ServeFile(Request& request, const fs::path& path, std::string_view content_type) {
  auto file = os::File::Open(os::Utf8(path));
  if (!file) return PageNotFound();
  return SendFile(request, *file, content_type.empty() ? ContentTypeOf(path) : content_type);
}

fs::path PathBelow(const fs::path& root, std::string_view url_path) {
  return root / RelativeBelow(url_path);
}

void BindFile(const Routes& routes, std::string_view path, fs::path file) {
  BindReads(routes, path,
            [file = std::move(file)](Request& request) { return ServeFile(request, file); });
}

void BindDirectory(const Routes& routes, std::string_view prefix, fs::path root) {
  BindReads(routes.Group(prefix), "/*filepath",
            [root = std::move(root)](Request& request) { return ServeBelow(request, root); });
}

}  // namespace loom::http
