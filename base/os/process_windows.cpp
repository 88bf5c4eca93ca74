/*
 * Starts a child suspended in a job object, with its input in a temporary file and its output in
 * pipes or a file, and lets it run once the job holds it. While Wait runs, the pipes are polled,
 * and Collect takes the exit code at the end. KillTree ends the job and with it the descendants.
 * Interrupt, KillTree and Collect share two flags under a mutex, so that nothing is signalled once
 * the end has been recorded.
 */
#include "base/os/process.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/path.h"
#include "base/os/process_child.h"
#include "base/os/system_error.h"
#include "base/os/wide_windows.h"
// clang-format off
#include <psapi.h>
// clang-format on

namespace loom::os {
namespace {

// The exit code of a process that KillTree ended.
constexpr UINT kKilledCode = 0xC000013A;

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(std::wstring_view argument) {
  // An empty argument needs quotes as well, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote. So a\"b, with one backslash, gets three before the quote, while those in C:\my dir
    // stay single.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

bool IsBatchFile(const std::string& path) {
  const std::string extension = ToLower(Extension(path));
  return extension == ".cmd" || extension == ".bat";
}

// A batch file runs under cmd.exe, which reads its line by rules of its own: an argument that
// cmd.exe could take for an operator or a variable would change what is run, so none is passed.
Result<std::wstring> CommandLine(const std::string& path, const Command& command) {
  std::wstring line = QuoteArgument(Widen(path));
  for (const std::string& argument : command.args) {
    // The command line ends at its first NUL, which would cut off the rest of the arguments.
    if (argument.contains('\0')) return SystemError("exec", path, std::errc::invalid_argument);
    if (IsBatchFile(path) && argument.find_first_of("\"%!^&|<>()\r\n") != std::string::npos) {
      return Errorf("exec: {}: argument {} is unsafe for a batch file", Quote(path),
                    Quote(argument));
    }
    line += L' ';
    line += QuoteArgument(Widen(argument));
  }
  if (!IsBatchFile(path)) return line;
  const std::string shell = JoinPath(GetEnv("SystemRoot", "C:\\Windows"), "System32", "cmd.exe");
  // With /s, cmd.exe strips just the first and the last quote after /c, so the outer pair added
  // here goes and the quotes around the path and the arguments survive. /d skips the AutoRun
  // commands of the registry.
  return QuoteArgument(Widen(shell)) + L" /d /s /c \"" + line + L"\"";
}

// Names compare without regard to case, as Windows does.
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  wchar_t* inherited = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated entries that ends with an empty one.
  for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(inherited);
  const auto name_of = [](const std::wstring& entry) {
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\work", whose name
    // begins with an equals sign; from 0 the name would be empty and such entries would all look
    // alike.
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    std::ranges::transform(name, name.begin(), towupper);
    return name;
  };
  for (const std::string& entry : extra) {
    std::wstring wide = Widen(entry);
    const std::wstring name = name_of(wide);
    // Also removes an earlier entry of `extra` with the same name, which is how the last one
    // holds: "Path=a" and then "PATH=b" leave only "PATH=b".
    std::erase_if(entries, [&](const std::wstring& old) { return name_of(old) == name; });
    entries.push_back(std::move(wide));
  }
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

Result<Handle> InheritableFile(const std::wstring& path, DWORD access, DWORD creation,
                               DWORD flags) {
  // The handle must be inheritable to be named in the handle list that Start builds. Sharing is
  // left open, so others can read an output file while the child still writes it.
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof inherit, .bInheritHandle = TRUE};
  Handle file(CreateFileW(path.c_str(), access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                          creation, flags, nullptr));
  if (!file.is_open()) return LastWindowsError("open", Narrow(path));
  return file;
}

// Input is served from a file that vanishes with its last handle, so nobody has to feed a pipe.
Result<Handle> InputFile(std::string_view input) {
  std::array<wchar_t, MAX_PATH + 1> folder{};
  std::array<wchar_t, MAX_PATH + 1> path{};
  GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // This creates the file in order to reserve its name, which is why it is opened with
  // CREATE_ALWAYS below.
  if (GetTempFileNameW(folder.data(), L"in", 0, path.data()) == 0) {
    return LastWindowsError("prepare standard input", "");
  }
  Handle file =
      TRY(InheritableFile(path.data(), GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
  for (std::string_view rest = input; !rest.empty();) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so the input goes in pieces of at most 1 MiB: 2.5 MiB takes
    // three writes.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 20));
    if (!WriteFile(file.get(), rest.data(), piece, &written, nullptr)) {
      return LastWindowsError("prepare standard input", "");
    }
    rest.remove_prefix(written);
  }
  // The child inherits this handle together with its file position, so without the rewind it would
  // start at the end and read nothing.
  SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  return file;
}

// Gives the writing end, which the child inherits, and stores the reading end.
Result<Handle> OpenPipe(Handle& reader) {
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof inherit, .bInheritHandle = TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return LastWindowsError("pipe", "");
  // Both ends were created inheritable, but the child is to have only the writing one.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  reader = Handle(read_end);
  return Handle(write_end);
}

// Passes on what the pipe holds without blocking, and closes it at its end.
bool Forward(Handle& pipe, const OutputSink& sink) {
  // Gives whether anything happened: true for data and also for the end of the pipe, false for a
  // pipe that is empty or already closed.
  if (!pipe.is_open()) return false;
  DWORD available = 0;
  if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
    pipe = Handle();
    return true;
  }
  if (available == 0) return false;
  std::array<char, 64 * 1024> buffer;
  DWORD size = 0;
  // Asks for no more than is there, so that ReadFile returns at once. Of 100000 bytes waiting,
  // 65536 are passed on now and the rest by the next call.
  const DWORD wanted = std::min<DWORD>(available, buffer.size());
  if (!ReadFile(pipe.get(), buffer.data(), wanted, &size, nullptr) || size == 0) {
    pipe = Handle();
  } else if (sink) {
    sink({buffer.data(), size});
  }
  return true;
}

}  // namespace

// The child runs in a job of its own: ending the job ends every process that the child started.
class Process::Child::Native final : public Process::Child {
 public:
  Native(Handle process, Handle job, DWORD pid, Handle out, Handle err)
      : process_(std::move(process)),
        job_(std::move(job)),
        pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)) {}
  // Closing the last handle to the job afterwards also ends what is left in it, through the limit
  // set in Start. That covers descendants that outlive a child whose end was already recorded,
  // when KillTree does nothing.
  ~Native() override { std::ignore = KillTree(); }

  int pid() const override { return static_cast<int>(pid_); }

  Result<void> Interrupt() override {
    const std::lock_guard lock(mutex_);
    // The child leads a console process group of its own, which receives the break.
    if (!ended_ && !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_)) {
      return LastWindowsError("interrupt", "");
    }
    return {};
  }

  Result<void> KillTree() override {
    const std::lock_guard lock(mutex_);
    // A second kill succeeds without doing anything.
    if (ended_ || killed_) return {};
    if (!TerminateJobObject(job_.get(), kKilledCode)) return LastWindowsError("kill", "");
    killed_ = true;
    return {};
  }

 private:
  bool OutputClosed() const override { return !out_.is_open() && !err_.is_open(); }
  bool HasEnded() const override { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  bool ForwardOutput(const WaitOptions& options, std::chrono::milliseconds pause) override {
    // The single | is deliberate: || would skip standard error whenever standard output had
    // something to deliver.
    const bool active = Forward(out_, options.on_stdout) | Forward(err_, options.on_stderr);
    // Anonymous pipes offer no wait with a timeout, so an idle round sleeps instead. This also
    // paces the caller when output goes to a file and there is no pipe.
    if (!active) Sleep(static_cast<DWORD>(pause.count()));
    return active;
  }

  ExitStatus Collect(const Result<void>& interruption) override {
    // Waits before taking the lock, so that another thread can still call KillTree meanwhile.
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    const std::lock_guard lock(mutex_);
    ended_ = true;
    // Both conditions count. A child that ended with code 0 before its tree was killed keeps that
    // code and is reported as a success; only one that carries the kill's own code is reported as
    // killed.
    if (killed_ && code == kKilledCode) return Killed("signal: killed", interruption);
    return Exited(code);
  }

  const Handle process_;
  const Handle job_;
  const DWORD pid_;
  Handle out_;
  Handle err_;
  mutable std::mutex mutex_;  // Guards `ended_` and `killed_`.
  bool ended_ = false;
  bool killed_ = false;
};

Result<Process> Process::Start(const Command& command, Waiter) {
  if (command.confinement) TRY(command.confinement.Available());
  const std::string path = TRY(FindExecutable(command.program));
  // Checked beforehand, so that a missing directory is reported as such and not as a failure to
  // run the program.
  if (!command.dir.empty()) TRY(Stat(command.dir), "chdir");
  std::wstring line = TRY(CommandLine(path, command));

  Handle in = TRY(InputFile(command.input));
  // The readers go to the Process, while the writing ends are closed here on return. Were one kept
  // open, the pipe would never report its end, even after the child and its descendants were gone.
  Handle out_reader, err_reader, out, err;
  if (!command.output_file.empty()) {
    TRY(CheckNoNul("open", command.output_file));
    out = TRY(InheritableFile(Widen(command.output_file), GENERIC_WRITE, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL));
  } else {
    out = TRY(OpenPipe(out_reader));
    if (!command.combine_output) err = TRY(OpenPipe(err_reader));
  }
  // With combined output or an output file, `err` stays closed and both streams share one handle.
  const HANDLE err_target = err.is_open() ? err.get() : out.get();

  // Only the three standard handles are inherited, whatever other threads have open.
  std::array<HANDLE, 3> inherited = {in.get(), out.get(), err_target};
  // When the streams share a handle, the third entry would only repeat the second, so it is left
  // out.
  const size_t handle_count = err.is_open() ? 3 : 2;
  SIZE_T size = 0;
  // This first call fails by design and only stores the size that the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 handle_count * sizeof(HANDLE), nullptr, nullptr)) {
    return LastWindowsError("exec", path);
  }
  // Declared after `storage` and `inherited`, and so destroyed before them: the list lies in the
  // one and points into the other.
  struct AttributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeList() { DeleteProcThreadAttributeList(list); }
  } const owned{attributes};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = err_target;
  startup.lpAttributeList = attributes;

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.is_open()) return LastWindowsError("exec", path);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Ends the child and its descendants when the last handle to the job closes, so they do not
  // outlive us even if we end without running a destructor.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (command.memory_limit > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
    limits.JobMemoryLimit = command.memory_limit;
  }
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return LastWindowsError("exec", path);
  }

  std::wstring environment = EnvironmentBlock(command.env);
  const std::wstring directory = Widen(command.dir);
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  // The program is taken from the start of `line`, where CommandLine put its quoted path. The line
  // is passed through data() because CreateProcessW may write to it.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                      &started)) {
    return LastWindowsError("exec", path);
  }
  Handle process(started.hProcess);
  const Handle thread(started.hThread);
  // Assigned before the child runs, so that nothing it starts escapes the job.
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const Error error = LastWindowsError("exec", path);
    // The child is still suspended and outside the job, so closing the job would not end it and it
    // would stay behind forever.
    TerminateProcess(process.get(), kKilledCode);
    return error;
  }
  ResumeThread(thread.get());
  return Process(std::make_unique<Child::Native>(std::move(process), std::move(job),
                                                 started.dwProcessId, std::move(out_reader),
                                                 std::move(err_reader)));
}

Result<size_t> PrivateMemoryBytes(int pid) {
  // Asks for just the rights to query the process and read its memory counters. A failure to open
  // it and a failure to measure it give the same error.
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                                   static_cast<DWORD>(pid)));
  PROCESS_MEMORY_COUNTERS counters{};
  if (!process.is_open() || !K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) {
    return LastWindowsError("measure", fmt::format("process {}", pid));
  }
  // The commit charge, which Windows also calls the private usage.
  return counters.PagefileUsage;
}

}  // namespace loom::os
