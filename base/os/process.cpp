/*
 * Waits for a child process while passing on its output, and kills its process tree when the wait
 * is interrupted or the output stays open too long. Process hands each call to its Child, whose
 * Wait pumps until the end or an interruption, then drains what output is left, and collects the
 * status last.
 */
#include "base/os/process.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/os/process_child.h"

namespace loom::os {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A silent child is looked at soon at first and then at this pace, which bounds how late its end
// or a cancellation is noticed.
constexpr milliseconds kShortestPause{1};
constexpr milliseconds kLongestPause{25};

}  // namespace

// Reads backwards, so only the end of a long output is scanned. From "a\n\nb\n" it gathers "b",
// then "a", skips the blank lines, and reverses the two into "a\nb".
std::string ErrorOutputTail(std::string_view err_output) {
  std::vector<std::string> lines;
  for (size_t end = err_output.size(); end > 0 && lines.size() < kErrorTailLines;) {
    const size_t newline = err_output.rfind('\n', end - 1);
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string line = Trim(err_output.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  std::ranges::reverse(lines);
  std::string tail;
  for (const std::string& line : lines) {
    if (!tail.empty()) tail += '\n';
    tail += line;
  }
  return TailBytes(tail, kErrorTailBytes);
}

ExitStatus Process::Child::Wait(const Context& ctx, const WaitOptions& options) {
  PumpUntil(options, [&] { return HasEnded() || ctx.Done(); });
  // A child that has ended counts as ended, even if the context was done at the same moment.
  const Result<void> interruption = HasEnded() ? Result<void>() : ctx.Check();
  if (!interruption) std::ignore = KillTree();
  // After an interruption `ctx` is already done and would cut the drain short at once, so a
  // detached one is used.
  const ExitStatus::Drain drain = DrainOutput(interruption ? ctx : ctx.Detached(), options);
  ExitStatus status = Collect(interruption);
  status.drain = drain;
  return status;
}

ExitStatus Process::Child::Exited(uint32_t code) {
  if (code == 0) return {.code = 0};
  return {.outcome = Errorf("exit status {}", code), .code = static_cast<int>(code)};
}

ExitStatus Process::Child::Killed(std::string text, const Result<void>& interruption) {
  // Without an interruption the kill came from elsewhere and is reported as a plain error.
  if (interruption) return {.outcome = Error(std::move(text))};
  const bool late = interruption.error().Is(ErrorKind::kDeadline);
  return {.outcome = Error(late ? ErrorKind::kDeadline : ErrorKind::kCancelled, std::move(text))};
}

void Process::Child::PumpUntil(const WaitOptions& options, const std::function<bool()>& done) {
  for (milliseconds pause = kShortestPause; !done();) {
    // Silence stretches the pause through 1, 2, 4, 8, 16 and 25 ms, and any forwarded output
    // brings it back to 1.
    pause = ForwardOutput(options, pause) ? kShortestPause : std::min(pause * 2, kLongestPause);
  }
}

ExitStatus::Drain Process::Child::DrainOutput(const Context& ctx, const WaitOptions& options) {
  auto limit = steady_clock::now() + options.drain_timeout;
  const auto finished = [&] { return OutputClosed() || steady_clock::now() >= limit; };
  PumpUntil(options, [&] { return finished() || ctx.Done(); });
  if (OutputClosed()) return ExitStatus::Drain::kComplete;

  std::ignore = KillTree();
  // `finished` holds `limit` by reference, so it now tests the new deadline. This round ignores
  // `ctx` and is bounded by the timeout alone.
  limit = steady_clock::now() + options.abandon_timeout;
  PumpUntil(options, finished);
  return OutputClosed() ? ExitStatus::Drain::kAfterTreeKill : ExitStatus::Drain::kAbandoned;
}

Process::Process(std::unique_ptr<Child> child) : child_(std::move(child)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
// Child is a complete type here, which unique_ptr needs in order to delete it.
Process::~Process() = default;

// A Process that was moved from holds no child, so neither this nor the calls below may be used on
// it.
int Process::pid() const { return child_->pid(); }

ExitStatus Process::Wait(const Context& ctx, const WaitOptions& options) {
  return child_->Wait(ctx, options);
}

Result<void> Process::Interrupt() { return child_->Interrupt(); }
Result<void> Process::KillTree() { return child_->KillTree(); }

}  // namespace loom::os
