#include "skerrit/document/pdf_sandbox.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/core/context.h"
#include "base/os/environment.h"
#include "base/os/process.h"
#include "base/os/wide_windows.h"
#include "base/task/crash_guard.h"
#include "skerrit/document/memory_watch.h"
#include "skerrit/document/pdf_text.h"

namespace loom::skerrit::document {
namespace {

// Set in the environment of the child that does the work, which is this program started anew:
// Windows cannot fork.
constexpr std::string_view kExtractorVariable = "SKERRIT_PDF_EXTRACTOR";

// Standard input and output are read and written as bytes, without the C runtime's text mode.
Result<std::string> ReadStandardInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  std::array<char, 64 << 10> buffer;
  for (;;) {
    DWORD size = 0;
    if (!ReadFile(input, buffer.data(), buffer.size(), &size, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return bytes;
      return os::WindowsError("read", "standard input", code);
    }
    if (size == 0) return bytes;
    bytes.append(buffer.data(), size);
  }
}

Result<void> WriteStandardOutput(std::string_view text) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  for (std::string_view rest = text; !rest.empty();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 20));
    if (!WriteFile(output, rest.data(), piece, &written, nullptr)) {
      return os::LastWindowsError("write", "standard output");
    }
    rest.remove_prefix(written);
  }
  return {};
}

Result<void> ExtractStandardInput() {
  const std::string bytes = TRY(ReadStandardInput());
  const std::string text = TRY(ExtractPdfText(bytes));
  return WriteStandardOutput(text);
}

}  // namespace

// The child runs in a job that limits what it may commit and ends it with the last handle to the
// job, so that it dies with this process too. It is watched as well, where the job's limit fails.
Result<std::string> ExtractPdfTextInSandbox(std::string_view bytes, Duration time_limit) {
  os::Command command{.program = TRY(os::ExecutablePath()),
                      .env = {fmt::format("{}=1", kExtractorVariable)},
                      .input = std::string(bytes),
                      .memory_limit = kMaxPdfParserBytes};
  os::Process child = TRY(os::Process::Start(command), "start pdf text extraction");
  const MemoryWatch watch(child.pid(), kMaxPdfParserBytes,
                          [&child] { std::ignore = child.KillTree(); });
  std::string text;
  const os::ExitStatus status =
      child.Wait(Context::Background().WithTimeout(time_limit),
                 {.on_stdout = [&](std::string_view piece) { text.append(piece); }});
  if (!status.outcome || status.drain != os::ExitStatus::Drain::kComplete) {
    return Error("pdf text extraction failed");
  }
  return text;
}

std::optional<int> ServePdfExtraction() {
  if (!os::LookupEnv(kExtractorVariable)) return std::nullopt;
  // A crash ends the child quietly instead of waiting on a dialog until the time limit.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return GuardCrash(ExtractStandardInput) ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace loom::skerrit::document
