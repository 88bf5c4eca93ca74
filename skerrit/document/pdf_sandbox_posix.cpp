#include "skerrit/document/pdf_sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/os/descriptor_posix.h"
#include "base/os/file.h"
#include "base/os/system_error.h"
#include "base/task/crash_guard.h"
#include "skerrit/document/limits.h"
#include "skerrit/document/memory_watch.h"
#include "skerrit/document/pdf_text.h"

namespace loom::skerrit::document {
namespace {

// The child starts with a copy of our address space, so its allowance comes on top of that.
Result<rlimit> AddressSpaceLimit() {
  const std::string figures = TRY(os::ReadFile("/proc/self/statm"));
  const rlim_t pages = ParseUint(Split(figures, " ").front()).value_or(0);
  const rlim_t bytes = pages * getpagesize() + kMaxPdfParserBytes;
  return rlimit{bytes, bytes};
}

// Keeps no descriptor but `output`, which becomes standard output.
Result<void> Confine(int output, Duration time_limit) {
  dup2(output, STDOUT_FILENO);
  close_range(STDERR_FILENO, ~0U, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A stop signal for the whole process group must not make a sound file look damaged.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  alarm(std::max<unsigned>(1, std::chrono::ceil<std::chrono::seconds>(time_limit).count()));
  const rlimit no_core_dump{};
  const rlimit memory = TRY(AddressSpaceLimit());
  setrlimit(RLIMIT_CORE, &no_core_dump);
  setrlimit(RLIMIT_AS, &memory);
  return {};
}

// Runs in the child. It takes none of the locks that our other threads may have held at the fork:
// the allocator's are reset, and only children ever enter the PDF library.
Result<void> ExtractInto(int output, std::string_view bytes, Duration time_limit) {
  TRY(Confine(output, time_limit));
  const std::string text = TRY(ExtractPdfText(bytes));
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t written = write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0) return os::LastSystemError("write", "");
    rest.remove_prefix(written);
  }
  return {};
}

std::string ReadToEnd(const os::Descriptor& input) {
  std::string text;
  std::array<char, 16 << 10> buffer;
  for (ssize_t size;
       (size = TEMP_FAILURE_RETRY(read(input.get(), buffer.data(), buffer.size()))) > 0;) {
    text.append(buffer.data(), size);
  }
  return text;
}

}  // namespace

Result<std::string> ExtractPdfTextInSandbox(std::string_view bytes, Duration time_limit) {
  std::array<int, 2> ends;
  if (pipe2(ends.data(), O_CLOEXEC) != 0) return os::LastSystemError("pipe", "");
  const os::Descriptor input(ends[0]);
  os::Descriptor output(ends[1]);
  const pid_t child = fork();
  if (child < 0) return os::LastSystemError("fork", "");
  if (child == 0) {
    _exit(GuardCrash([&] { return ExtractInto(output.get(), bytes, time_limit); }) ? EXIT_SUCCESS
                                                                                   : EXIT_FAILURE);
  }
  output = {};
  std::string text = [&] {
    const MemoryWatch watch(child, kMaxPdfParserBytes, [child] { kill(child, SIGKILL); });
    return ReadToEnd(input);
  }();
  int status = -1;
  TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
  if (status != 0) return Error("pdf text extraction failed");
  return text;
}

// The child is a fork of this process, not a new start of the program.
std::optional<int> ServePdfExtraction() { return std::nullopt; }

}  // namespace loom::skerrit::document
