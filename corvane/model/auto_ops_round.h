#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/time.h"
#include "base/db/table.h"
#include "corvane/model/engine_type.h"

namespace loom::corvane::model {

// What a round is spent on.
struct RoundMode {
  static constexpr auto kTask = "task";
  static constexpr auto kReview = "review";
  static constexpr auto kFree = "free";
};

// Whether a round still runs, and how it ended.
struct RoundStatus {
  static constexpr auto kRunning = "running";
  static constexpr auto kDone = "done";
  static constexpr auto kFailed = "failed";
  static constexpr auto kTimeout = "timeout";
  static constexpr auto kReviewFailed = "review_failed";
};

// One round of a project's loop. Token counts are those of the coding agent's session log.
struct AutoOpsRound {
  uint64_t id = 0;
  std::string project_id;
  int64_t round_no = 0;
  std::string mode;  // A RoundMode.
  std::string task_id;
  std::string status;       // A RoundStatus.
  std::string engine_type;  // An EngineType.
  int64_t elapsed_sec = 0;
  Time start_time;
  std::optional<Time> end_time;
  std::string log_path;
  std::string run_id;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  double cost = 0;  // In yuan.
  std::string reason;
  std::string error_msg;
  Time created_at;

  static const db::Table<AutoOpsRound>& Table();
};

// A binding is closed when its round ends, and rotated once its log is gone.
struct LogBindingStatus {
  static constexpr auto kActive = "active";
  static constexpr auto kClosed = "closed";
  static constexpr auto kRotated = "rotated";
};

// Ties a round to a session log of the coding agent, and says how far that has been read.
struct TaskLogBinding {
  uint64_t id = 0;
  std::string project_id;
  uint64_t round_id = 0;
  std::string task_id;
  std::string source_path;
  std::string file_name;
  int64_t tail_offset = 0;  // Bytes read so far.
  std::string status;       // A LogBindingStatus.
  Time created_at;
  Time updated_at;
  std::optional<Time> deleted_at;

  static const db::Table<TaskLogBinding>& Table();
};

// A round of the coding agent whose usage is not wholly billed yet: from before the agent starts
// until the round's bills are written. What the round left for billing is kept, so that a later
// round or a restart can bill it once the round has ended, or been closed after a crash.
struct UnbilledRound {
  uint64_t id = 0;
  std::string project_id;
  uint64_t round_id = 0;
  std::string task_id;
  std::string role_id;
  // Where the coding agent writes the round's logs, written before it starts: a round without an
  // end is billed from the logs of that bucket that changed since it started, and those bound to
  // it. Empty for a row kept before the place was.
  std::string session_dir;
  std::string session_bucket;
  Time started_at;
  bool ended = false;
  std::string session_log;  // Of a round that ended; empty when it found none.
  int64_t estimated_input = 0;
  int64_t estimated_output = 0;
  // Tries at billing that a log failed which may open later, as with no descriptor left.
  int64_t failed_opens = 0;
  Time created_at;
  Time updated_at;

  static const db::Table<UnbilledRound>& Table();
};

// How far one log of an unbilled round has been billed: its lines up to `billed_offset` are, with
// the commit that wrote this. Goes with the round's UnbilledRound.
struct RoundLogCursor {
  uint64_t id = 0;
  uint64_t round_id = 0;
  std::string session_log;    // The path, as billing was given it.
  int64_t billed_offset = 0;  // Bytes, at the end of a line.
  int64_t billed_lines = 0;   // Lines up to there, empty ones included.
  bool usage_seen = false;    // A line up to there reports usage, counts of 0 too.
  bool accepted = false;      // Some such line was billed, rather than refused as negative.
  bool refused = false;
  Time updated_at;

  static const db::Table<RoundLogCursor>& Table();
};

}  // namespace loom::corvane::model
