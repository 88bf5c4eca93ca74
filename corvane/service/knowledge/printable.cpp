#include "corvane/service/knowledge/printable.h"

#include <zlib.h>

#include <algorithm>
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

// Inflates the streams of one file within one allowance, which broken streams draw on too. A stream
// is inflated twice, first to learn whether it is whole, then to give its text, so that neither
// pass holds more than a buffer of it.
class Inflater {
 public:
  using Emit = std::function<Result<void>(std::string_view)>;

  explicit Inflater(size_t allowance) : allowance_(allowance) {}

  // Whether `segment` is one whole zlib stream, drawing on the allowance.
  Result<bool> IsWhole(std::string_view segment) { return Run(segment, nullptr); }

  // Gives what the whole stream `segment` inflates to, piece by piece.
  Result<void> Inflate(std::string_view segment, const Emit& emit) {
    TRY(Run(segment, &emit));
    return {};
  }

 private:
  Result<bool> Run(std::string_view segment, const Emit* emit) {
    z_stream stream{.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(segment.data())),
                    .avail_in = static_cast<uInt>(segment.size())};
    if (inflateInit(&stream) != Z_OK) return false;
    const ScopeExit end([&stream] { inflateEnd(&stream); });

    int status = Z_OK;
    while (status == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream.avail_out = static_cast<uInt>(buffer_.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const size_t produced = buffer_.size() - stream.avail_out;
      if (emit) {
        TRY((*emit)(std::string_view(buffer_.data(), produced)));
        continue;
      }
      spent_ += produced;
      if (spent_ > allowance_) return Errorf("pdf streams inflate beyond {} bytes", allowance_);
    }
    return status == Z_STREAM_END;
  }

  const size_t allowance_;
  size_t spent_ = 0;
  std::array<char, size_t{32} << 10> buffer_{};
};

// How many bytes at the end of `bytes` begin a character that the next bytes may complete.
size_t UnfinishedTail(std::string_view bytes) {
  for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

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

std::string PrintableFilter::Add(std::string_view bytes) {
  if (carried_.empty()) {
    const size_t kept = bytes.size() - UnfinishedTail(bytes);
    carried_ = bytes.substr(kept);
    return ExtractPrintable(bytes.substr(0, kept));
  }
  std::string joined = std::exchange(carried_, "");
  joined += bytes;
  return Add(joined);
}

std::string PrintableFilter::Finish() { return ExtractPrintable(std::exchange(carried_, "")); }

Result<void> ExtractPDFStreamText(std::string_view file, const TextSink& sink,
                                  size_t max_inflated) {
  Inflater inflater(max_inflated);
  bool first = true;
  while (const auto segment = TakeSegment(file)) {
    if (!std::exchange(first, false)) TRY(sink("\n"));
    if (!TRY(inflater.IsWhole(*segment))) {
      TRY(sink(ExtractPrintable(*segment)));
      continue;
    }
    PrintableFilter filter;
    TRY(inflater.Inflate(*segment,
                         [&](std::string_view piece) { return sink(filter.Add(piece)); }));
    TRY(sink(filter.Finish()));
  }
  return {};
}

Result<std::string> ExtractPDFStreamText(std::string_view file, size_t max_inflated) {
  std::string text;
  TRY(ExtractPDFStreamText(
      file,
      [&text](std::string_view piece) -> Result<void> {
        text += piece;
        return {};
      },
      max_inflated));
  return text;
}

}  // namespace loom::corvane::knowledge
