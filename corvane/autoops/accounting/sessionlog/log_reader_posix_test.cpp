#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/text.h"
#include "base/os/path_guard.h"
#include "corvane/agent/runtime/cli/session_logs.h"
#include "corvane/autoops/accounting/sessionlog/log_reader.h"
#include "corvane/autoops/accounting/sessionlog/round_billing.h"
#include "corvane/autoops/accounting/sessionlog/sample_log_test.h"
#include "testing/basics/assertions.h"
#include "testing/basics/path_exchanger.h"
#include "testing/basics/temp_dir.h"
#include "testing/engine_database/engine_database.h"

namespace loom::corvane::autoops {
namespace {

namespace fs = std::filesystem;

int OpenDescriptors() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The coding agent, or a program of its project, swaps the log, its bucket or the projects
// directory itself for a link out, or to another bucket, while the engine lists and reads the
// logs: it finds only what is its own, names nothing else, and keeps no descriptor.
TEST(SessionLogReaders, ReachNothingOutsideOrInAnotherBucketWhileALogOrAFolderIsSwappedForALink) {
  const test::TempDir dir;
  const std::string inside = Repeat(UsageLine({1, 1}), 3);
  const std::string outside = UserLine("outside") + UsageLine({777, 1});
  dir.Write("projects/b/s.jsonl", inside);
  for (const char* log : {"outside/s.jsonl", "outside/b/s.jsonl", "outside/b/secret.jsonl",
                          "outside/projects/b/s.jsonl", "outside/projects/b/secret.jsonl",
                          "projects/theirs/s.jsonl", "projects/theirs/secret.jsonl"}) {
    dir.Write(log, outside);
  }
  fs::create_symlink(dir.Path("outside/s.jsonl"), dir.Path("link-log"));
  fs::create_directory_symlink(dir.Path("outside/b"), dir.Path("link-bucket"));
  fs::create_directory_symlink(dir.Path("outside/projects"), dir.Path("link-projects"));
  // Relative, as they lead once they lie where the log or the bucket was.
  fs::create_symlink("../theirs/s.jsonl", dir.Path("link-their-log"));
  fs::create_directory_symlink("theirs", dir.Path("link-their-bucket"));
  const std::string projects = MUST(os::ResolveReal(dir.Path("projects")));
  const std::string log = projects + "/b/s.jsonl";
  const agent::SessionLogPlace place{projects, "b", Time()};

  struct Swap {
    std::string what;
    std::string entry;
    std::string link;
  };
  for (const Swap& swap : std::vector<Swap>{
           {"the log", log, dir.Path("link-log")},
           {"its bucket", projects + "/b", dir.Path("link-bucket")},
           {"the projects directory", projects, dir.Path("link-projects")},
           {"the log, for another bucket's", log, dir.Path("link-their-log")},
           {"its bucket, for another", projects + "/b", dir.Path("link-their-bucket")}}) {
    SCOPED_TRACE(swap.what);
    const int descriptors = OpenDescriptors();
    int reads = 0;
    int listed = 0;
    {
      const test::PathExchanger program(swap.entry, swap.link);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> shown;
        for (const auto& file : agent::CollectSessionLogs(projects)) {
          if (file.bucket == "theirs") continue;  // Found where they lie.
          shown.push_back(file.path);
          listed += file.path == log ? 1 : 0;
        }
        if (const auto since = agent::SessionLogsSince(place, 0s)) {
          for (const auto& file : *since) shown.push_back(file.path);
        } else {
          shown.push_back(since.error().text());
        }
        auto reader = LogReader::Open(projects, log);
        std::string read;
        if (reader) {
          while (const auto line = MUST(reader->Next())) read += line->text + "\n";
        } else {
          shown.push_back(reader.error().text());
        }
        for (const std::string& name : shown) {
          ASSERT_THAT(name, testing::Not(testing::AnyOf(testing::HasSubstr("outside"),
                                                        testing::HasSubstr("secret"),
                                                        testing::HasSubstr("link-"))));
        }
        ASSERT_THAT(read, testing::AnyOf("", inside));
        reads += read.empty() ? 0 : 1;
      }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_GT(reads, 0);
    EXPECT_GT(listed, 0);
    if (fs::is_symlink(fs::symlink_status(swap.entry))) {  // Left swapped: put back.
      fs::rename(swap.entry, dir.Path("spare"));
      fs::rename(swap.link, swap.entry);
      fs::rename(dir.Path("spare"), swap.link);
    }
    ASSERT_EQ(dir.Read("projects/b/s.jsonl"), inside);
  }
}

constexpr int64_t kHole = int64_t{16} << 30;

// A log that a program of the project made sparse: each piece is written at the end of the file,
// which is then made longer by `hole` zero bytes that take no disk.
struct Piece {
  std::string text;
  int64_t hole = 0;
};
std::string WriteSparse(const test::TempDir& dir, const std::string& relative,
                        const std::vector<Piece>& pieces) {
  const std::string path = dir.Write(relative, "");
  for (const Piece& piece : pieces) {
    MUST(os::AppendFile(path, piece.text));
    fs::resize_file(path, fs::file_size(path) + static_cast<uintmax_t>(piece.hole));
  }
  return path;
}

// "<number> <end> <text>", a hole's zero bytes in the text counted.
std::string Shown(const LogLine& line) {
  std::string text = line.too_long ? "(too long)" : line.text;
  if (const auto zeros = std::ranges::count(text, '\0')) {
    std::erase(text, '\0');
    text += fmt::format(" ({} zero bytes)", zeros);
  }
  return fmt::format("{} {} {}{}", line.number, line.end, text, line.terminated ? "" : " (open)");
}

// A line that runs into a hole longer than it may be is too long, and the hole is jumped, not
// read: the lines after it, their numbers and true offsets are as a full file would give them,
// and reading on from the end of each line reads on from there. A short hole is read as zeros.
TEST(LogReader, JumpsAHoleThatMakesALineTooLong) {
  const std::string a = "{\"a\":1}\n";
  const std::string b = "{\"b\":2}\n";
  const int64_t n = std::ssize(a);
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"a line, a hole, a line",
            {{a, kHole}, {"\n" + b}},
            {fmt::format("1 {} {{\"a\":1}}", n), fmt::format("2 {} (too long)", n + kHole + 1),
             fmt::format("3 {} {{\"b\":2}}", 2 * n + kHole + 1)}},
           {"a line that runs into a hole and on after it",
            {{a + "{\"x\":", kHole}, {"1}\n" + b}},
            {fmt::format("1 {} {{\"a\":1}}", n), fmt::format("2 {} (too long)", n + 5 + kHole + 3),
             fmt::format("3 {} {{\"b\":2}}", 2 * n + 5 + kHole + 3)}},
           {"a hole first", {{"", kHole}, {b}}, {fmt::format("1 {} (too long)", kHole + n)}},
           {"a hole to the end",
            {{a, kHole}},
            {fmt::format("1 {} {{\"a\":1}}", n), fmt::format("2 {} (too long) (open)", n + kHole)}},
           {"holes in a line already too long",
            {{a + std::string(LogReader::kMaxLineBytes + 1, 'x'), kHole}, {"y", kHole}, {"\n" + b}},
            {fmt::format("1 {} {{\"a\":1}}", n),
             fmt::format("2 {} (too long)", n + int64_t{LogReader::kMaxLineBytes} + 3 + 2 * kHole),
             fmt::format("3 {} {{\"b\":2}}",
                         2 * n + int64_t{LogReader::kMaxLineBytes} + 3 + 2 * kHole)}},
           {"a short hole, read",
            {{"{\"c\":", 256 << 10}, {"3}\n"}},
            {fmt::format("1 {} {{\"c\":3}} ({} zero bytes)", 5 + (256 << 10) + 3, 256 << 10)}},
       }) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const std::string log = WriteSparse(dir, "projects/b/s.jsonl", c.pieces);
    const std::string projects = dir.Path("projects");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    std::vector<int64_t> ends{0};
    auto reader = MUST(LogReader::Open(projects, log));
    while (const auto line = MUST(reader.Next())) {
      lines.push_back(Shown(*line));
      ends.push_back(line->end);
    }
    // Where the reader reads its holes, this ends the test after its first read of one.
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(lines, c.lines);
    for (size_t i = 1; i < lines.size(); ++i) {
      auto resumed = MUST(LogReader::Open(projects, log, ends[i]));
      const auto line = MUST(resumed.Next());
      ASSERT_TRUE(line);
      EXPECT_EQ(line->end, ends[i + 1]);
      EXPECT_EQ(Shown(*line).substr(Shown(*line).find(' ')), lines[i].substr(lines[i].find(' ')));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// A round's log with a hole of many GiB is billed from its real lines, once, at once.
TEST(SessionLogReaders, BillARoundWhoseLogHasAHoleFromItsRealLines) {
  const test::TempDir dir;
  const std::string log = WriteSparse(dir, "projects/b/s.jsonl",
                                      {{UsageLine({1, 1}), kHole},
                                       {"\n" + UsageLine({3, 1}) + std::string(100, 'x'), kHole},
                                       {"\n" + UsageLine({5, 1})}});
  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  Billing billing{db, SystemClock()};
  RoundBilling rounds{db, billing, dir.Path("projects")};
  for (const uint64_t round : {1, 2}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_OK(rounds.RecordLoopRoundUsage(ctx, {"7", "t1", "dev", round}, {log}));
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_THAT(MUST(db.From<model::TokenBillingRecord>(ctx).Order("id").Pluck<std::string>(
                  "format('%s %s', log_ref, input_tokens)")),
              testing::ElementsAre("s.jsonl:1 1", "s.jsonl:3 3", "s.jsonl:5 5"));
}

// A round of project 7 that ended with `log` found and text to estimate 3 tokens from, kept for
// billing.
uint64_t EndedRound(const test::EngineDatabase& db, RoundBilling& rounds, const std::string& log) {
  const Context ctx = Context::Background();
  model::AutoOpsRound round{.project_id = "7", .round_no = 1, .status = "failed"};
  MUST(db.Create(ctx, round));
  MUST(rounds.ExpectRound(ctx, {"7", "t1", "dev", round.id}, {}));
  MUST(db.From<model::UnbilledRound>(ctx)
           .Where("round_id = ?", round.id)
           .Update({{"ended", true}, {"session_log", log}, {"estimated_input", 3}}));
  return round.id;
}

// A socket bound at `path`, which stays there once closed.
void MakeSocket(const std::string& path) {
  const int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(bound);
}

// A program of the project leaves in the place of a round's log a FIFO that it feeds (and could
// feed for ever), a socket or a folder, or makes it one that cannot be opened: below a file, with a
// name too long, or with no right to read it where the engine is not root. None is read: the first
// three are refused as no file, what waits in the FIFO stays there, and a round that never ended
// with them bound is billed from its own log and forgotten, not kept for ever, as is one that ended
// with such a log, by an estimate.
TEST(SessionLogReaders, ReadNothingButAFileInTheirPlace) {
  const test::TempDir dir;
  const std::string projects = dir.Path("projects");
  dir.Write("projects/b/a.jsonl", UsageLine({2, 1}));
  const std::string fifo = dir.Path("projects/b/fifo.jsonl");
  const std::string socket = dir.Path("projects/b/socket.jsonl");
  const std::string folder = dir.Path("projects/b/folder.jsonl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feeder = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(feeder, 0);
  const std::string fed = UsageLine({5, 1});
  ASSERT_EQ(write(feeder, fed.data(), fed.size()), std::ssize(fed));
  MakeSocket(socket);
  fs::create_directory(folder);
  std::vector<std::string> unopenable = {
      fifo, socket, folder, dir.Path("projects/b/a.jsonl/below.jsonl"),
      dir.Path("projects/b/" + std::string(300, 'n') + ".jsonl")};
  if (geteuid() != 0) {
    unopenable.push_back(dir.Write("projects/b/closed.jsonl", UsageLine({7, 1})));
    ASSERT_EQ(chmod(unopenable.back().c_str(), 0), 0);
  }

  for (const std::string& path : {fifo, socket, folder}) {
    SCOPED_TRACE(path);
    const auto reader = LogReader::Open(projects, path);
    ASSERT_FALSE(reader);
    EXPECT_TRUE(reader.error().Is(agent::kErrNotAFile)) << reader.error().text();
  }

  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  Billing billing{db, SystemClock()};
  RoundBilling rounds{db, billing, projects};
  model::AutoOpsRound round{.project_id = "7", .round_no = 1, .status = "failed"};
  MUST(db.Create(ctx, round));
  MUST(rounds.ExpectRound(ctx, {"7", "t1", "dev", round.id},
                          {projects, "b", SystemClock().Now() - 1min}));
  for (const std::string& path : unopenable) {
    MUST(db.Create(
        ctx, model::TaskLogBinding{.project_id = "7", .round_id = round.id, .source_path = path}));
  }
  for (const std::string& path : unopenable) EndedRound(db, rounds, path);
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(MUST(db.From<model::TokenBillingRecord>(ctx)
                       .Where("log_ref NOT LIKE 'est:loop:%'")
                       .Pluck<std::string>("log_ref")),
              testing::ElementsAre("a.jsonl:1"));
  EXPECT_EQ(MUST(db.From<model::TokenBillingRecord>(ctx)
                     .Where("log_ref LIKE 'est:loop:%' AND input_tokens = 3")
                     .Count()),
            std::ssize(unopenable));
  EXPECT_EQ(MUST(db.From<model::UnbilledRound>(ctx).Count()), 0);

  std::string left(fed.size() + 1, '\0');
  EXPECT_EQ(read(feeder, left.data(), left.size()), std::ssize(fed));
  close(feeder);
}

// A write lease on `path` until destroyed: an open of it that may not wait fails as one that may
// pass, and the holder is told by a signal, which is ignored meanwhile.
class LeaseHeld {
 public:
  explicit LeaseHeld(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)), told_(signal(SIGIO, SIG_IGN)) {
    EXPECT_EQ(fcntl(fd_, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
  }
  ~LeaseHeld() {
    fcntl(fd_, F_SETLEASE, F_UNLCK);
    close(fd_);
    signal(SIGIO, told_);
  }

 private:
  const int fd_;
  const sighandler_t told_;
};

// A log that fails to open with a failure that may pass, here as another holds it, may open later:
// the round is kept for a few more tries, and billed from its log once it opens, or by an estimate
// once they are used.
TEST(SessionLogReaders, TryALogThatMayOpenLaterAFewTimesThenEstimate) {
  const test::TempDir dir;
  const std::string log = dir.Write("projects/b/s.jsonl", UsageLine({2, 1}));
  const Context ctx = Context::Background();
  const test::EngineDatabase db;
  Billing billing{db, SystemClock()};
  RoundBilling rounds{db, billing, dir.Path("projects")};
  const auto bill_while_held = [&](int times) {
    const LeaseHeld held(log);
    for (int time = 0; time < times; ++time) rounds.BillOutstanding(ctx, "7");
  };
  const auto refs = [&] {
    return MUST(db.From<model::TokenBillingRecord>(ctx).Order("id").Pluck<std::string>(
        "format('%s %s', log_ref, round_id)"));
  };

  const uint64_t opens_later = EndedRound(db, rounds, log);
  bill_while_held(2);
  EXPECT_THAT(refs(), testing::IsEmpty());
  EXPECT_THAT(MUST(db.From<model::UnbilledRound>(ctx).Pluck<int64_t>("failed_opens")),
              testing::ElementsAre(2));
  rounds.BillOutstanding(ctx, "7");
  EXPECT_THAT(refs(), testing::ElementsAre(fmt::format("s.jsonl:1 {}", opens_later)));

  const uint64_t never_opens = EndedRound(db, rounds, log);
  bill_while_held(3);
  EXPECT_THAT(refs(), testing::ElementsAre(
                          fmt::format("s.jsonl:1 {}", opens_later),
                          fmt::format("est:loop:{}:s.jsonl {}", never_opens, never_opens)));
  EXPECT_EQ(MUST(db.From<model::UnbilledRound>(ctx).Count()), 0);
}

}  // namespace
}  // namespace loom::corvane::autoops
