#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/os/line_splitter.h"

namespace loom::corvane::agent {

// Receives a child's output as batches of lines, joined by line feeds.
using LogCallback = std::function<void(std::string_view level, std::string_view text)>;

// Reads one output stream of a child in bounded memory: it keeps the tail, and hands the lines on
// about twice a second. An overlong line drops the rest of the stream. Not thread-safe.
class OutputStream {
 public:
  static constexpr size_t kTailBytes = 64 << 10;
  static constexpr size_t kMaxLineBytes = 1 << 20;
  static constexpr Duration kBatchInterval = 500ms;

  // `on_log` may be empty.
  OutputStream(std::string level, LogCallback on_log, Clock& clock);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Feed(std::string_view piece) { lines_.Feed(piece); }
  // Delivers the last batch and gives the tail.
  std::string Finish();

 private:
  void AddLine(std::string_view line);
  void Flush();

  const std::string level_;
  const LogCallback on_log_;
  Clock& clock_;
  Time last_delivery_;
  std::vector<std::string> pending_;
  std::string tail_;  // Up to twice its size, so that it is seldom moved.
  os::LineSplitter lines_{kMaxLineBytes, [this](std::string_view line) { AddLine(line); }};
};

}  // namespace loom::corvane::agent
