#include "base/os/run.h"

namespace loom::os {
namespace {

OutputSink CaptureInto(Capture& capture, size_t limit) {
  return [&capture, limit](std::string_view piece) {
    capture.text += piece.substr(0, limit - capture.text.size());
    capture.total_bytes += piece.size();
  };
}

}  // namespace

RunResult Run(const Context& ctx, const Command& command, size_t capture_limit) {
  if (auto live = ctx.Check(); !live) return {.outcome = live};
  auto process = Process::Start(command);
  if (!process) return {.outcome = process.error()};

  RunResult result;
  const ExitStatus status =
      process->Wait(ctx, {.on_stdout = CaptureInto(result.out, capture_limit),
                          .on_stderr = CaptureInto(result.err, capture_limit)});
  result.outcome = status.outcome;
  result.exit_code = status.code;
  result.note = status.note;
  return result;
}

}  // namespace loom::os
