#include "base/http/static_files.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/http/content_type.h"
#include "base/http/http_date.h"
#include "base/http/stream.h"
#include "base/http/wire/escape.h"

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

Reply SendRange(Request& request, int status, std::ifstream& file, ByteRange range) {
  request.reply_headers().Set("Content-Length", std::to_string(range.end - range.begin));
  ReplyStream stream(request, status);
  if (request.method() == "HEAD") return stream.Finish();
  file.seekg(static_cast<std::streamoff>(range.begin));
  std::string piece;
  for (uint64_t left = range.end - range.begin; left > 0; left -= piece.size()) {
    piece.resize(std::min(left, kPieceBytes));
    if (!file.read(piece.data(), std::ssize(piece)) || !stream.Write(piece)) break;
  }
  return stream.Finish();
}

// The file that `path` leads to, when that lies below `root` also through links, which whoever
// writes in the tree could point anywhere; the file is then sent by its real path.
Result<Reply> ServeWithin(Request& request, const fs::path& root, const fs::path& path) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return PageNotFound();
  const fs::path real = fs::canonical(path, error);
  if (error || std::ranges::mismatch(real_root, real).in1 != real_root.end()) {
    return PageNotFound();
  }
  return ServeFile(request, real);
}

Result<Reply> ServeBelow(Request& request, const fs::path& root) {
  const fs::path path = PathBelow(root, request.Param("filepath"));
  std::error_code ignored;
  if (!fs::is_directory(path, ignored)) return ServeWithin(request, root, path);
  const fs::path index = path / "index.html";
  if (request.path().ends_with('/') || !fs::exists(index, ignored))
    return ServeWithin(request, root, index);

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
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);  // Fails for all but regular files.
  if (error) return PageNotFound();
  const auto modified = std::chrono::floor<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(path, error)));
  std::ifstream file(path, std::ios::binary);
  if (error || !file) return PageNotFound();

  Headers& headers = request.reply_headers();
  headers.Set("Last-Modified", FormatHttpDate(modified));
  const auto cached = ParseHttpDate(request.Header("If-Modified-Since"));
  if (cached && modified <= *cached) return EmptyReply(kStatusNotModified);

  headers.Set("Accept-Ranges", "bytes");
  headers.Set("Content-Type", content_type.empty() ? ContentTypeOf(path) : content_type);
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

fs::path PathBelow(const fs::path& root, std::string_view url_path) {
  const fs::path rooted = fs::path("/") / TrimLeft(url_path, "/\\");
  return root / rooted.lexically_normal().relative_path();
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
