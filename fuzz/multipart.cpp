// A multipart body comes from any client, in pieces of any size. The input is the Content-Type
// header, a line break and the body. The body arrives in pieces whose lengths the header's
// length picks, and files beyond a small memory allowance go to temporary files, so that both ways
// of keeping a file are driven.
#include "base/http/multipart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view content_type = input.substr(0, line_end);
  std::string_view body = input.substr(line_end + 1);

  const size_t piece_bytes = 1 + content_type.size() % 17;
  const http::BodySource source = [&]() -> Result<std::string> {
    const std::string piece(body.substr(0, piece_bytes));
    body.remove_prefix(piece.size());
    return piece;
  };
  const auto form = http::ParseMultipart(content_type, source, /*memory_bytes=*/64);
  if (!form) return 0;
  for (const auto& [name, file] : form->files) {
    const auto content = file.ReadAll();
    if (!content || static_cast<int64_t>(content->size()) != file.size()) std::abort();
    if (file.filename().find_first_of("/\\") != std::string::npos) std::abort();
  }
  return 0;
}
