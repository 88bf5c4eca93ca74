#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/core/result.h"
#include "base/core/time.h"
#include "base/os/file.h"
#include "base/os/folder.h"

// Finds the logs that the coding agent writes, one ".jsonl" file for each conversation. They lie in
// its projects directory, in one sub-directory (the bucket) for each working directory, which the
// agent may shape as it likes: everything below the projects directory is listed and read from
// that directory held, never by a name looked up again, and through no link at all, since a link
// that one project's agent leaves in its bucket may lead to another's bucket, or in a loop. A
// problem of the file system only shrinks a result. Stateless.

namespace loom::corvane::agent {

inline constexpr Sentinel kErrNoSessionLog{"no kestrix session .jsonl under projects dir"};
inline constexpr Sentinel kErrNotAFile{"is not a file, as the agent writes its logs"};

struct SessionLogFile {
  std::string path;
  std::string bucket;  // Empty for a file directly in the projects directory.
  Time mod_time;
};

// Where the logs of a run will lie, known before it starts: the bucket of its working directory in
// a projects directory, and the time from which what changes there is the run's.
struct SessionLogPlace {
  std::string projects_dir;
  std::string bucket;
  Time since;
};

// The time of each log's last change, by its path.
using SessionSnapshot = std::map<std::string, Time>;

// The projects directory of the user who runs the engine, made where it is missing and named by
// its real path, as HoldSessionLogDir needs it; empty when there is no home directory. Called at
// start, before any program of a project runs.
std::string DefaultSessionLogDir();
// Holds a projects directory at `projects_dir`, a real path, for everything below it to be listed
// and read from there, following no link; where a folder on the way or the directory itself has
// been swapped for a link since, it fails, and nothing outside is reached.
Result<os::Folder> HoldSessionLogDir(std::string_view projects_dir);
// The projects directory of an agent whose HOME is `home`.
std::string SessionLogDirOf(std::string_view home);

// The files at the top first, then those of each bucket, all in name order.
std::vector<SessionLogFile> CollectSessionLogs(std::string_view projects_dir);
SessionSnapshot SnapshotSessionFiles(std::string_view projects_dir);
// The logs of the place's bucket that changed since its time, less `slack`, by which the times
// that the file system gives may lag the clock; none where the bucket was never made. Fails where
// the bucket cannot be listed, which may not last.
Result<std::vector<SessionLogFile>> SessionLogsSince(const SessionLogPlace& place, Duration slack);

// A log that lies below `projects_dir`, as CollectSessionLogs names it, to be read from that
// directory held: nothing that a program does to its bucket meanwhile leads the read into another
// bucket or outside. A path that leads elsewhere fails with os::kErrLeadsOutOfFolder; a log that
// is a link, or lies below one, with os::kErrLinkNotFollowed, and what the link names is not
// opened. OpenSessionLog gives only a file: a FIFO, a socket, a device or a folder in a log's
// place fails with kErrNotAFile, and nothing is read from it.
struct HeldSessionLog {
  os::Folder projects;
  std::string relative;
};
Result<HeldSessionLog> HoldSessionLog(std::string_view projects_dir, std::string_view path);
Result<os::File> OpenSessionLog(std::string_view projects_dir, std::string_view path);

// The bucket of a working directory; empty for a blank one.
std::string SessionLogSlug(std::string_view work_dir);
// The bucket that keeps the logs of a confined build task of `project_id`, or of no project for an
// empty id: every build task works in `base`, so each project's is named apart from that
// directory's, and from any other project's, and is a single name whatever the id holds. The
// bucket of `base` itself keeps what build tasks wrote there before each had its own, which no
// confined child is shown.
std::string BuildTaskSessionBucket(std::string_view base, std::string_view project_id);

// Where a round's log may lie when its own bucket has none. On a multi-project host another bucket
// may be another project's.
enum class OtherBuckets { kFallBack, kPassOver };

// The newest log that was written since `started` and changed since `before`; empty for none.
std::string DetectRoundSessionLog(std::string_view projects_dir, std::string_view work_dir,
                                  const SessionSnapshot& before, Time started, OtherBuckets others);

}  // namespace loom::corvane::agent
