// The half of a Process that waits for it, the same on every system, over what each system
// provides. Only the sources of Process include this.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/os/process.h"

namespace loom::os {

class Process::Child {
 public:
  // The system's own child, which process_posix.cpp or process_windows.cpp defines.
  class Native;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  virtual ~Child() = default;

  virtual int pid() const = 0;
  // See Process for these three.
  virtual Result<void> Interrupt() = 0;
  virtual Result<void> KillTree() = 0;
  ExitStatus Wait(const Context& ctx, const WaitOptions& options);

 protected:
  // Success for code 0, else "exit status 2". Windows uses all 32 bits, as in 0xC0000005.
  static ExitStatus Exited(uint32_t code);
  // `text` tells how it was ended; `interruption` is the context's error when that was the reason.
  static ExitStatus Killed(std::string text, const Result<void>& interruption);

  virtual bool HasEnded() const = 0;
  virtual bool OutputClosed() const = 0;
  // Passes on what either stream delivers within `pause`, and gives whether anything came.
  virtual bool ForwardOutput(const WaitOptions& options, std::chrono::milliseconds pause) = 0;
  // Waits for the end of a child that has ended or was killed, and tells how it ended.
  virtual ExitStatus Collect(const Result<void>& interruption) = 0;

 private:
  void PumpUntil(const WaitOptions& options, const std::function<bool()>& done);
  ExitStatus::Drain DrainOutput(const Context& ctx, const WaitOptions& options);
};

}  // namespace loom::os
