#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/result.h"

namespace loom::os {

inline constexpr Sentinel kErrLineTooLong{"line too long"};

// Makes lines of a stream that arrives in pieces, such as a child's output or ReadFileChunks.
// A line is handed on without its line feed and without a carriage return before that.
class LineSplitter {
 public:
  LineSplitter(size_t max_line_bytes, std::function<void(std::string_view)> on_line)
      : max_line_bytes_(max_line_bytes), on_line_(std::move(on_line)) {}

  // An overlong line ends the stream: it and everything after it are dropped.
  void Feed(std::string_view piece);
  // `count` zero bytes, as a hole of a file reads, which end no line.
  void FeedZeros(int64_t count);
  // Whether a line was too long, so that nothing more is handed on.
  bool overflowed() const { return overflowed_; }

  // Hands on a last line that lacks its line feed. Fails with kErrLineTooLong after an overlong
  // line.
  Result<void> Finish();

 private:
  void EmitLine();

  size_t max_line_bytes_;
  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool overflowed_ = false;
};

}  // namespace loom::os
