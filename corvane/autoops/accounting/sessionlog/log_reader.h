#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/os/file.h"

namespace loom::corvane::autoops {

struct LogLine {
  std::string text;    // Without its line break; empty when the line is too long.
  int64_t number = 0;  // From 1, counted from where the reading began, or as StartAt says.
  int64_t end = 0;     // The offset in the file just after it.
  bool too_long = false;
  bool terminated = false;  // A last line may still be being written.
};

// Reads a session log line by line, in memory that does not grow with the file. Not thread-safe.
// A hole of the file, which reads as zero bytes and takes no disk, is not read where it makes a
// line too long: a program of the project can make its log a hole of terabytes.
class LogReader {
 public:
  static constexpr size_t kMaxLineBytes = size_t{1} << 20;

  // The log at `path` below the coding agent's `projects_dir`, read from there on as
  // agent::OpenSessionLog opens it.
  static Result<LogReader> Open(std::string_view projects_dir, std::string_view path,
                                int64_t offset = 0);

  // Nothing at the end of the file.
  Result<std::optional<LogLine>> Next();

  // Of the file open, whatever lies at its path by now.
  Result<int64_t> Size() const;
  // Before the first Next. `lines_before` is the number of the line that ends at `offset`.
  Result<void> StartAt(int64_t offset, int64_t lines_before = 0);

 private:
  LogReader(os::File file, int64_t offset) : file_(std::move(file)), offset_(offset) {}

  // Where all that was read is taken, moves on past a hole longer than `room` that comes next,
  // and tells whether it did.
  Result<bool> SkipHole(size_t room);
  // What was read and not yet taken; empty only at the end of the file.
  Result<std::string_view> Unread();

  os::File file_;
  std::string buffer_;
  size_t taken_ = 0;  // Of the buffer.
  int64_t offset_;
  int64_t lines_ = 0;
};

}  // namespace loom::corvane::autoops
