// The coding agent's session logs are written by another program, and a project's own files can
// stand in their place. Each input is a log file, read line by line and turned into events as the
// dashboards and the billing read it. No line may take more than one usage, and only on its last
// event.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/core/time.h"
#include "base/os/environment.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/path_guard.h"
#include "corvane/autoops/accounting/sessionlog/log_event.h"
#include "corvane/autoops/accounting/sessionlog/log_reader.h"

namespace {

std::string MakeFolder() {
  std::string name = loom::os::TempDirectory() + "/session-log-fuzz-XXXXXX";
  if (!mkdtemp(name.data())) std::abort();
  // The log is read from its folder held at its real path.
  return loom::os::ResolveReal(name).value_or(name);
}

// One file for the whole run, removed when the run ends.
const std::string& LogPath() {
  static const std::string folder = MakeFolder();
  static const std::string path = folder + "/session.jsonl";
  // Registered once both names are made, so that it runs before they are destroyed.
  static const bool removed_at_exit = std::atexit([] {
                                        unlink(path.c_str());
                                        rmdir(folder.c_str());
                                      }) == 0;
  (void)removed_at_exit;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace loom;
  using namespace loom::corvane::autoops;
  if (!os::WriteFile(LogPath(), {reinterpret_cast<const char*>(data), size})) std::abort();
  auto reader = LogReader::Open(os::DirName(LogPath()), LogPath());
  if (!reader) std::abort();
  const RoundRef round{.project_id = "p1", .round_id = 3, .task_id = "t1"};
  int64_t lines = 0;
  for (;;) {
    const auto line = reader->Next();
    if (!line) std::abort();
    if (!*line) break;
    if ((*line)->number != ++lines || (*line)->end > static_cast<int64_t>(size)) std::abort();
    const auto events = ParseJsonlLine(**line, round, /*max_chars=*/24, Time::FromUnix(1));
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].usage && i + 1 != events.size()) std::abort();
      if (events[i].line_no != lines) std::abort();
    }
  }
  return 0;
}
