#include "base/os/spawn_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/os/directory.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

// The child's standard streams, which the parent closes once the child has its copies.
struct Streams {
  Descriptor in;
  Descriptor out;
  Descriptor err;  // closed when standard error follows standard output
};

// Gives the writing end and stores the reading end.
Result<Descriptor> OpenPipe(Descriptor& reader) {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) return LastSystemError("pipe", "");
  reader = Descriptor(ends[0]);
  return Descriptor(ends[1]);
}

Result<Descriptor> OpenOutputFile(const std::string& path) {
  TRY(CheckNoNul("open", path));
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, DEFFILEMODE));
  if (!file.is_open()) return LastSystemError("open", path);
  return file;
}

Result<Streams> OpenStreams(const Command& command, Spawned& parent) {
  Streams streams;
  // Served from memory, so that nobody has to feed a pipe or to fear that it breaks.
  streams.in = TRY(TextFile("stdin", command.input));
  if (!command.output_file.empty()) {
    streams.out = TRY(OpenOutputFile(command.output_file));
    return streams;
  }
  streams.out = TRY(OpenPipe(parent.out));
  if (!command.combine_output) streams.err = TRY(OpenPipe(parent.err));
  return streams;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=')) + '=';
    std::erase_if(entries, [&](const std::string& old) { return old.starts_with(name); });
    entries.push_back(entry);
  }
  return entries;
}

// The null-terminated array that exec takes; it points into `texts`.
Result<std::vector<char*>> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    if (text.contains('\0')) return SystemError("exec", "", std::errc::invalid_argument);
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// What `names` name, opened anew at numbers above those that the child is to see them at, so that
// moving them there overwrites none. A file is opened for reading from its start.
Result<std::vector<Descriptor>> OpenInherited(const std::vector<Inherited>& names) {
  std::vector<Descriptor> inherited;
  const int lowest = STDERR_FILENO + 1 + static_cast<int>(names.size());
  for (const Inherited& entry : names) {
    const int flags = entry.contents ? O_RDONLY : O_PATH | O_DIRECTORY;
    const Descriptor opened(open(entry.name.c_str(), flags | O_CLOEXEC));
    if (!opened.is_open()) return LastSystemError("open", entry.name);
    inherited.emplace_back(fcntl(opened.get(), F_DUPFD_CLOEXEC, lowest));
    if (!inherited.back().is_open()) return LastSystemError("open", entry.name);
  }
  return inherited;
}

// What the child does between fork and exec.
class Launcher {
 public:
  // The child keeps `inherited` as descriptors 3, 4 and so on.
  Launcher(const Streams& streams, const std::string& directory,
           const std::vector<Descriptor>& inherited = {}) {
    const Descriptor& err = streams.err.is_open() ? streams.err : streams.out;
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, streams.in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, streams.out.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, err.get(), STDERR_FILENO);
    int next = STDERR_FILENO + 1;
    for (const Descriptor& descriptor : inherited) {
      posix_spawn_file_actions_adddup2(&actions_, descriptor.get(), next++);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, next);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());

    sigset_t signals;
    posix_spawnattr_init(&attributes_);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  Result<pid_t> Launch(const std::string& path, std::vector<std::string> arguments,
                       std::vector<std::string> environment) const {
    const auto argv = TRY(Pointers(arguments));
    const auto envp = TRY(Pointers(environment));
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, path.c_str(), &actions_, &attributes_, argv.data(), envp.data());
    if (error != 0) return SystemError("exec", path, static_cast<std::errc>(error));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// Maps each process to those that it started or whose session it leads.
std::multimap<pid_t, pid_t> ReadProcessTable() {
  std::multimap<pid_t, pid_t> offspring;
  for (const FileInfo& entry : ReadDirectory("/proc").value_or(std::vector<FileInfo>())) {
    const pid_t pid = std::atoi(entry.name.c_str());
    if (pid <= 0) continue;
    // The line reads "pid (name) state parent group session ...", and the name may hold anything.
    const std::string line = ReadFile(entry.path + "/stat").value_or("");
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) continue;
    offspring.emplace(parent, pid);
    offspring.emplace(session, pid);
  }
  return offspring;
}

std::set<pid_t> TreeOf(pid_t leader) {
  const auto offspring = ReadProcessTable();
  std::set<pid_t> tree = {leader};
  for (std::vector<pid_t> pending = {leader}; !pending.empty();) {
    const auto [first, last] = offspring.equal_range(pending.back());
    pending.pop_back();
    for (auto it = first; it != last; ++it) {
      if (tree.insert(it->second).second) pending.push_back(it->second);
    }
  }
  return tree;
}

// Starts confined children. Such a child is told to end when the thread that started it ends, which
// makes it end with us; so it is started by this thread, which lasts as long as the process, rather
// than by a worker that may end before the child should, unless the thread that asks for it is to
// reap it (Process::Waiter::kThisThread), and so lives as long as the child.
class LaunchThread {
 public:
  static LaunchThread& Instance() {
    static LaunchThread instance;
    return instance;
  }

  Result<pid_t> Run(std::function<Result<pid_t>()> launch) {
    std::packaged_task<Result<pid_t>()> task(std::move(launch));
    std::future<Result<pid_t>> done = task.get_future();
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back(std::move(task));
    }
    woken_.notify_one();
    return done.get();
  }

 private:
  LaunchThread() : thread_([this](const std::stop_token& stop) { Serve(stop); }) {}

  void Serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (woken_.wait(lock, stop, [this] { return !pending_.empty(); })) {
      std::packaged_task<Result<pid_t>()> task = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::deque<std::packaged_task<Result<pid_t>()>> pending_;
  std::jthread thread_;  // Last, so that it stops before what it uses goes.
};

}  // namespace

Result<Descriptor> TextFile(const char* name, std::string_view text) {
  Descriptor file(memfd_create(name, MFD_CLOEXEC));
  if (!file.is_open() || pwrite(file.get(), text.data(), text.size(), 0) != std::ssize(text)) {
    return LastSystemError("write", name);
  }
  return file;
}

Result<Spawned> Spawn(const Command& command, bool by_this_thread) {
  const std::string path = TRY(FindExecutable(command.program));
  // Checked here because a failed chdir would read as if the program were missing.
  if (!command.dir.empty()) TRY(Stat(command.dir), "chdir");
  std::vector<std::string> arguments = command.args;
  arguments.insert(arguments.begin(), command.program);

  Spawned spawned;
  const Streams streams = TRY(OpenStreams(command, spawned));
  if (command.confinement) {
    EnclosedLaunch confined = TRY(command.confinement.LaunchOf(command, path));
    spawned.enclosed = std::move(confined.child);
    const std::vector<Descriptor> inherited = TRY(OpenInherited(confined.inherited));
    const Launcher launcher(streams, command.dir, inherited);
    const auto launch = [&] {
      return launcher.Launch(confined.path, std::move(confined.arguments),
                             std::move(confined.environment));
    };
    spawned.pid = TRY(by_this_thread ? launch() : LaunchThread::Instance().Run(launch));
    return spawned;
  }
  std::vector<Descriptor> script;
  if (command.script) {
    // Above the number that it is to have, so that moving it there overwrites none.
    const Descriptor file = TRY(TextFile("command", *command.script));
    script.emplace_back(fcntl(file.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 2));
    if (!script.back().is_open()) return LastSystemError("open", "command");
    arguments.emplace_back("/dev/fd/3");
  }
  const Launcher launcher(streams, command.dir, script);
  spawned.pid = TRY(launcher.Launch(path, std::move(arguments), EnvironmentWith(command.env)));
  return spawned;
}

Result<void> KillTreeOf(pid_t leader) {
  // Stopped first, so that the group neither forks nor orphans anyone while the tree is read.
  kill(-leader, SIGSTOP);
  for (const pid_t member : TreeOf(leader)) kill(member, SIGKILL);
  if (kill(-leader, SIGKILL) != 0 && errno != ESRCH) return LastSystemError("kill", "");
  return {};
}

}  // namespace loom::os
