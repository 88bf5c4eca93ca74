// A running child process, for callers that stream its output or let it run in the background.
// To run a program and collect what it prints, see run.h.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/core/time.h"
#include "base/os/enclosure.h"

namespace loom::os {

// What to start. No shell is involved: every argument reaches the program as it is.
struct Command {
  // Found by FindExecutable, so a relative path is taken from our directory, not from `dir`.
  std::string program;
  std::vector<std::string> args;
  // The child's working directory; ours when empty.
  std::string dir;
  // "NAME=value" entries added to our own environment; the last of one name holds.
  std::vector<std::string> env;
  // When set, the commands that `program`, a shell, reads from a file whose name follows `args`,
  // so that they are on no command line: a file of the sandbox where the child is confined, else
  // its descriptor 3 (/dev/fd/3), which its programs inherit.
  std::optional<std::string> script;
  // The whole of standard input.
  std::string input;
  // Sends standard error into standard output, which keeps the order in which they were written.
  bool combine_output = false;
  // When set, both streams go to this file, which is created or emptied.
  std::string output_file;
  // When set, the most memory that the child and its descendants may commit together; an allocation
  // beyond it fails. Only Windows, where the child's job enforces it, honours this.
  size_t memory_limit = 0;
  // When set, the child runs confined (see enclosure.h, and base/confine/confinement.h for the
  // confinement of a project's programs), with `dir` inside what it may see and `env` the whole of
  // its environment beyond PATH, HOME and LANG.
  Enclosure confinement;
};

// Receives output in pieces of any size; LineSplitter makes lines of them. Absent: discarded.
using OutputSink = std::function<void(std::string_view)>;

struct WaitOptions {
  OutputSink on_stdout;
  OutputSink on_stderr;
  // How long descendants may keep the output open after the child's end before they are killed,
  // and how long after that kill the output is given up.
  Duration drain_timeout = 5s;
  Duration abandon_timeout = 2s;
};

struct ExitStatus {
  enum class Drain { kComplete, kAfterTreeKill, kAbandoned };

  // Success for exit code 0, else "exit status 2" or "signal: killed". When the context caused the
  // kill, the error also has the kind kCancelled or kDeadline.
  Result<void> outcome;
  // -1 when the process did not end by itself.
  int code = -1;
  Drain drain = Drain::kComplete;
  // Of a confined child, what a bound of its group did or found meanwhile that its outcome does
  // not say: that a program of its own was ended past the memory bound, where it ended well, and
  // that it was let in only to free a folder past its bound (ResourceGroup::Admit), whatever its
  // outcome. Empty otherwise.
  std::string note;
};

// What a child's error output ends with, to say why it failed: its last lines that hold more than
// blanks, at most kErrorTailLines of them and kErrorTailBytes in all, cut at a character.
inline constexpr size_t kErrorTailLines = 12;
inline constexpr size_t kErrorTailBytes = 2048;
std::string ErrorOutputTail(std::string_view err_output);

// The child has its own process group, default signal handling and no descriptor but the standard
// three (and that of Command::script). Destroying a Process that was not waited for kills its tree.
class Process {
 public:
  // Which thread waits for the child. A confined child ends with the thread that starts it, so one
  // that some thread may wait for is started by a thread that lasts as long as this process; one
  // whose caller waits for it on the same thread to its end, as Run does, is started by that
  // thread, which saves the handing over.
  enum class Waiter { kAnyThread, kThisThread };

  static Result<Process> Start(const Command& command, Waiter waiter = Waiter::kAnyThread);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  int pid() const;

  // Feeds the sinks on the calling thread until the child has ended and its output is closed. When
  // `ctx` ends first, the tree is killed. Call it once.
  ExitStatus Wait(const Context& ctx, const WaitOptions& options = {});

  // Interrupt asks the child to stop; KillTree ends it and all its descendants at once. Both may be
  // called from other threads during Wait, and do nothing after it.
  Result<void> Interrupt();
  Result<void> KillTree();

 private:
  class Child;
  explicit Process(std::unique_ptr<Child> child);

  std::unique_ptr<Child> child_;
};

// The bytes of memory that the process `pid` holds for itself: on Linux its anonymous pages,
// resident or swapped out, counting those that it still shares with its parent since a fork; on
// Windows its commit charge. The process must be our own child or ourselves, and not yet reaped.
Result<size_t> PrivateMemoryBytes(int pid);

}  // namespace loom::os
