#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/os/folder.h"
#include "base/os/process.h"
#include "corvane/agent/runtime/cli/output_stream.h"
#include "corvane/config/project_confinement.h"

namespace loom::corvane::agent {

// What a run for one project keeps out of its runner's work directory, and what below that it sees
// again.
struct KestrixView {
  std::vector<std::string> hidden;
  std::vector<std::string> shown;
  // The folders of `shown`, in the same order, held where they were checked; those given are what
  // the run is given, whatever lies at their paths by the time it starts.
  std::vector<std::shared_ptr<const os::Folder>> held;
};

struct KestrixConfig {
  std::string binary_path;     // Empty: "kestrix" on the search path.
  Duration default_timeout{};  // Zero: 30 minutes.
  std::string work_dir;        // Empty: the engine's own directory, with a warning.
  // When set, `work_dir` held where it was checked: a confined run is given this folder,
  // whatever lies at `work_dir` by the time it starts.
  std::shared_ptr<const os::Folder> held_work_dir;
  // "NAME=value": added to the engine's environment, or when confined the whole of it beyond
  // PATH, HOME and LANG.
  std::vector<std::string> env;
  std::vector<std::string> extra_args;  // They follow the goal.
  // When on, the child sees `work_dir` and its own bucket of `session_log_dir`, whose logs the
  // engine reads, and nothing of `hidden`, nor of the other buckets.
  config::ProjectConfinement confinement;
  std::string session_log_dir;
  std::vector<std::string> hidden;
  // When confined and set, what each run sees of `work_dir` by the project it runs for; for a
  // runner whose work directory holds the directories of several projects. Each project's runs,
  // and those of no project, then keep their logs in a bucket of their own
  // (BuildTaskSessionBucket).
  std::function<KestrixView(std::string_view project_id)> view_of;
};

struct KestrixResult {
  // Why the run did not succeed: it did not start, failed, was killed or timed out.
  Result<void> outcome;
  int exit_code = 0;       // -1 when the child was killed; 0 when it never started.
  std::string output;      // The last 64 KiB of standard output,
  std::string err_output;  // and of standard error.
  Duration duration{};
  bool timed_out = false;
};

// Runs the coding agent `kestrix` as a child process, one for each task. Thread-safe.
class KestrixRunner {
 public:
  KestrixRunner(KestrixConfig config, Clock& clock);

  // Blocks until the child has ended, and calls `on_log` on this thread meanwhile. The time limit,
  // the end of `ctx` and Stop all kill the child together with its descendants.
  // `project_id` is the project that the run works for, which `view_of` is asked about.
  KestrixResult Run(const Context& ctx, const std::string& task_id, const std::string& goal,
                    const LogCallback& on_log = {}, std::string_view project_id = {});
  // Does nothing unless a child of that task is running.
  void Stop(const std::string& task_id);

 private:
  Result<os::Command> CommandFor(const std::string& task_id, const std::string& goal,
                                 std::string_view project_id) const;
  // Lets Stop reach the child for as long as the result lives.
  ScopeExit Register(const std::string& task_id, std::shared_ptr<os::Process> child);

  KestrixConfig config_;
  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<os::Process>> current_;
};

}  // namespace loom::corvane::agent
