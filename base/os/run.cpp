#include "base/os/run.h"

#include <algorithm>

#include "base/core/number.h"

namespace loom::os {
namespace {

OutputSink CaptureInto(Capture& capture, size_t limit) {
  return [&capture, limit](std::string_view piece) {
    capture.text += piece.substr(0, limit - capture.text.size());
    capture.total_bytes += piece.size();
  };
}

// Of an output cut before it reaches us (Enclosure::OutputKept), its first `kept` bytes, and
// after them, where there were more, lines that each tell how many there were so far.
OutputSink CutCaptureInto(Capture& capture, size_t kept, size_t limit) {
  return [&capture, kept, limit, arrived = size_t{0},
          counts = std::string()](std::string_view piece) mutable {
    const size_t take = std::min(piece.size(), kept - arrived);
    arrived += take;
    capture.text += piece.substr(0, std::min(take, limit - std::min(limit, capture.text.size())));
    capture.total_bytes = std::max(capture.total_bytes, arrived);
    counts += piece.substr(take);
    for (size_t end; (end = counts.find('\n')) != std::string::npos; counts.erase(0, end + 1)) {
      const auto count = ParseUint(std::string_view(counts).substr(0, end));
      if (count) capture.total_bytes = std::max(capture.total_bytes, static_cast<size_t>(*count));
    }
    // No count is that long: what is left is none.
    if (counts.size() > 32) counts.clear();
  };
}

}  // namespace

RunResult Run(const Context& ctx, const Command& command, size_t capture_limit) {
  if (auto live = ctx.Check(); !live) return {.outcome = live};
  const size_t cut = command.confinement ? command.confinement.OutputKept() : 0;
  auto process = Process::Start(command, Process::Waiter::kThisThread);
  if (!process) return {.outcome = process.error()};

  RunResult result;
  const ExitStatus status =
      process->Wait(ctx, {.on_stdout = cut > 0 ? CutCaptureInto(result.out, cut, capture_limit)
                                               : CaptureInto(result.out, capture_limit),
                          .on_stderr = CaptureInto(result.err, capture_limit)});
  result.outcome = status.outcome;
  result.exit_code = status.code;
  result.note = status.note;
  return result;
}

}  // namespace loom::os
