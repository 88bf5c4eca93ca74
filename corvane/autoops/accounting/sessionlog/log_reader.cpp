/*
 * Builds lines from a buffer that is refilled in blocks of 64 KiB. For each piece of a line, Next
 * lets SkipHole jump a long hole, then takes bytes from Unread up to the line break. `offset_` is
 * the place in the file of the next byte not yet taken, so it moves on together with `taken_`.
 */
#include "corvane/autoops/accounting/sessionlog/log_reader.h"

#include "corvane/agent/runtime/cli/session_logs.h"

namespace loom::corvane::autoops {
namespace {

constexpr size_t kBufferBytes = size_t{64} << 10;

}  // namespace

Result<LogReader> LogReader::Open(std::string_view projects_dir, std::string_view path,
                                  int64_t offset) {
  LogReader reader(TRY(agent::OpenSessionLog(projects_dir, path)), 0);
  TRY(reader.StartAt(offset));
  return reader;
}

Result<int64_t> LogReader::Size() const { return TRY(file_.Info()).size; }

Result<void> LogReader::StartAt(int64_t offset, int64_t lines_before) {
  if (offset != 0) TRY(file_.Seek(offset), "seek to offset {}", offset);
  offset_ = offset;
  lines_ = lines_before;
  return {};
}

Result<std::optional<LogLine>> LogReader::Next() {
  const int64_t start = offset_;
  LogLine line;
  while (!line.terminated) {
    // A hole holds no line break: a line that runs into one longer than it may still grow by is
    // too long.
    if (TRY(SkipHole(line.too_long ? 0 : kMaxLineBytes - line.text.size()))) line.too_long = true;
    const std::string_view unread = TRY(Unread());
    if (unread.empty()) break;
    const std::string_view piece = unread.substr(0, unread.find('\n'));
    // Without a line break, find gives npos and the piece is all that is unread, so equal sizes
    // mean that the line goes on.
    line.terminated = piece.size() < unread.size();
    line.too_long = line.too_long || line.text.size() + piece.size() > kMaxLineBytes;
    if (!line.too_long) line.text += piece;

    // Counted even when the text is dropped, so that the offsets stay true after a line that is
    // too long.
    const size_t length = piece.size() + (line.terminated ? 1 : 0);
    taken_ += length;
    offset_ += static_cast<int64_t>(length);
  }
  if (offset_ == start) return std::nullopt;

  if (line.too_long) line.text.clear();
  if (line.text.ends_with('\r')) line.text.pop_back();
  line.number = ++lines_;
  line.end = offset_;
  return line;
}

Result<bool> LogReader::SkipHole(size_t room) {
  if (taken_ != buffer_.size()) return false;
  const int64_t data = TRY(file_.SeekData(offset_));
  if (static_cast<uint64_t>(data - offset_) > room) {
    offset_ = data;
    return true;
  }
  // Looking for data moved the file's position, so it is put back and the short hole is read as
  // zeros.
  if (data != offset_) TRY(file_.Seek(offset_));
  return false;
}

Result<std::string_view> LogReader::Unread() {
  if (taken_ == buffer_.size()) {
    buffer_.resize(kBufferBytes);
    const auto length = file_.Read(buffer_);
    // After a failed read this empties the buffer, so its filler bytes are never taken for
    // content.
    buffer_.resize(length.value_or(0));
    taken_ = 0;
    TRY(length);
  }
  return std::string_view(buffer_).substr(taken_);
}

}  // namespace loom::corvane::autoops
