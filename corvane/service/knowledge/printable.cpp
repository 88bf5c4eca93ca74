#include "corvane/service/knowledge/printable.h"

#include <zlib.h>

#include <array>

#include "base/core/scope_exit.h"
#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::knowledge {
namespace {

bool IsKept(char32_t c) {
  return (c >= U' ' && c <= U'~') || c == U'\n' || c == U'\r' || c == U'\t' ||
         (c >= U'\u4E00' && c <= U'\u9FFF');
}

// Takes the next stream, and all before it, off `rest`.
std::optional<std::string_view> TakeSegment(std::string_view& rest) {
  constexpr std::string_view kLineEnd = "\r\n";
  constexpr std::string_view kEndKeyword = "endstream";
  const size_t line_end = rest.find_first_of(kLineEnd, rest.find("stream"));
  const size_t begin = rest.find_first_not_of(kLineEnd, line_end);
  const size_t end = rest.find(kEndKeyword, begin);
  if (end == std::string_view::npos) return std::nullopt;

  const std::string_view segment = rest.substr(begin, end - begin);
  rest.remove_prefix(end + kEndKeyword.size());
  return segment;
}

// Inflates the streams of one file within one allowance, which broken streams draw on too.
class Inflater {
 public:
  explicit Inflater(size_t allowance) : allowance_(allowance) {}

  // A segment that is no whole zlib stream is given back as it is.
  Result<std::string> Inflate(std::string_view segment) {
    z_stream stream{.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(segment.data())),
                    .avail_in = static_cast<uInt>(segment.size())};
    if (inflateInit(&stream) != Z_OK) return std::string(segment);
    const ScopeExit end([&stream] { inflateEnd(&stream); });

    std::string inflated;
    int status = Z_OK;
    while (status == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream.avail_out = static_cast<uInt>(buffer_.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const size_t produced = buffer_.size() - stream.avail_out;
      spent_ += produced;
      if (spent_ > allowance_) return Errorf("pdf streams inflate beyond {} bytes", allowance_);
      inflated.append(buffer_.data(), produced);
    }
    if (status != Z_STREAM_END) return std::string(segment);
    return inflated;
  }

 private:
  const size_t allowance_;
  size_t spent_ = 0;
  std::array<char, size_t{32} << 10> buffer_{};
};

}  // namespace

std::string ExtractPrintable(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    const DecodedChar next = DecodeFirstChar(bytes);
    if (next.value == U'\0') text += '\n';
    if (IsKept(next.value)) text += bytes.substr(0, next.size);
    bytes.remove_prefix(next.size);
  }
  return text;
}

Result<std::string> ExtractPDFStreamText(std::string_view file, size_t max_inflated) {
  Inflater inflater(max_inflated);
  std::vector<std::string> parts;
  while (const auto segment = TakeSegment(file)) {
    parts.push_back(ExtractPrintable(TRY(inflater.Inflate(*segment))));
  }
  return Join(parts, "\n");
}

}  // namespace loom::corvane::knowledge
