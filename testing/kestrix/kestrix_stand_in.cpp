/*
 * Plays the coding agent in tests: it installs a script as the program and steers it from a
 * loopback server. Each turn is stored as a numbered folder of files, and the lists of turns hold
 * only folder names. A run's POST to /start records the call and answers with its mark and folder;
 * /files/ hands out what the folder holds, and /hanging/ flags the run with that mark. Handlers
 * and tests share the lists under one mutex, and a condition variable wakes tests that wait for a
 * run.
 */
#include "testing/kestrix/kestrix_stand_in.h"

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "testing/basics/assertions.h"
#include "testing/basics/marked_processes.h"
#include "testing/kestrix/resources.h"

namespace loom::test {
namespace {

// Builds one line of JSON with a single assistant message: the output as a text block, then one
// block for each tool use. The placeholders @CALL@ and @NOW@ are written literally, since one
// stored turn may serve many runs and none has started yet.
std::string SessionLog(const KestrixTurn& turn) {
  Json content = Json::Array({Json{{"type", "text"}, {"text", turn.output}}});
  for (const auto& [name, input] : turn.tool_uses) {
    content.Push({{"type", "tool_use"}, {"name", name}, {"input", input}});
  }
  const Json usage{{"input_tokens", turn.input_tokens},
                   {"output_tokens", turn.output_tokens},
                   {"cache_read_input_tokens", turn.cache_read_tokens},
                   {"cache_creation_input_tokens", turn.cache_creation_tokens}};
  const Json message{
      {"id", "msg-@CALL@"}, {"role", "assistant"}, {"content", content}, {"usage", usage}};
  return json::Encode({{"type", "assistant"}, {"timestamp", "@NOW@"}, {"message", message}}) + "\n";
}

}  // namespace

bool KestrixCall::Alive() const { return MarkedProcessRuns(mark); }

KestrixStandIn::KestrixStandIn()
    : server_(),
      program_(
          home_.WriteScript("kestrix", Render(resources::kProgram, {{"server", server_.url()}}))),
      confinement_(corvane::config::ProjectConfinement::WithNetwork(network_.path())),
      // A test may confine runs as the engine does when run by root, as host users of projects,
      // whom the engine's proxy serves.
      proxy_(MUST(http::OutboundProxy::Listen(
          confinement_.proxy_socket(), http::PublicAddressGuard({"127.0.0.1"}), {},
          [](int uid) { return uid >= corvane::config::AgentConfig().project_uid_base; }))) {
  server_.On("POST /start", Answer([this](http::Request& request) { return Start(request); }));
  server_.On("POST /hanging/*", Answer([this](http::Request& request) { return Hang(request); }));
  server_.On("GET /files/*", Answer([this](http::Request& request) -> Result<http::Reply> {
               const std::string file = std::string(TrimPrefix(request.path(), "/files/"));
               // A missing file is answered as not found, which is also how the absence of the
               // optional "hang" and "session" files shows.
               if (file.contains("..") || !home_.Exists(file)) return http::PageNotFound();
               return http::TextReply(200, home_.Read(file));
             }));
  // This gives always_ a stored default turn, so a run that comes before the test sets anything
  // still gets a folder.
  Always({});
}

void KestrixStandIn::Next(const KestrixTurn& turn) {
  // Store locks the same mutex, which is not recursive, so it must run before the lock here. It
  // also means that the turn's files are complete before a run can be given the folder.
  const std::string stored = Store(turn);
  const std::lock_guard lock(mutex_);
  next_.push_back(stored);
}

void KestrixStandIn::When(std::string_view text, const KestrixTurn& turn) {
  const std::string stored = Store(turn);
  const std::lock_guard lock(mutex_);
  when_.emplace_back(text, stored);
}

void KestrixStandIn::Always(const KestrixTurn& turn) {
  const std::string stored = Store(turn);
  const std::lock_guard lock(mutex_);
  always_ = stored;
}

std::vector<KestrixCall> KestrixStandIn::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::string KestrixStandIn::Store(const KestrixTurn& turn) {
  // Only the counter needs the lock; as each call gets a number of its own, the files can be
  // written without it.
  const std::string folder = [&] {
    const std::lock_guard lock(mutex_);
    return fmt::format("turn-{}", ++turns_);
  }();
  home_.Write(folder + "/output", turn.output);
  home_.Write(folder + "/exit_code", std::to_string(turn.exit_code));
  home_.Write(folder + "/commands", turn.commands);
  // The empty file is a flag: its existence alone says that the run hangs.
  if (turn.hang) home_.Write(folder + "/hang", "");
  if (turn.writes_log) home_.Write(folder + "/session", SessionLog(turn));
  return folder;
}

// The caller must hold the mutex. A Next turn is used up by one run, while When and Always turns
// stay for later ones.
std::string KestrixStandIn::TurnFor(std::string_view goal) {
  if (!next_.empty()) {
    std::string turn = std::move(next_.front());
    next_.pop_front();
    return turn;
  }
  // Newest first: after When("login", a) and When("login page", b), the goal "fix the login page"
  // gets b, and "fix the login" gets a.
  for (const auto& [text, turn] : std::views::reverse(when_)) {
    if (goal.contains(text)) return turn;
  }
  return always_;
}

Result<http::Reply> KestrixStandIn::Start(http::Request& request) {
  // Each argument ends with a zero byte, so a body of "x", zero, "y", zero splits into "x", "y"
  // and an empty rest, which is dropped below. The separator needs its explicit length, or it
  // would be an empty string.
  auto args = Split(TRY(request.Body()), std::string_view("\0", 1));
  if (!args.empty()) args.pop_back();
  const std::lock_guard lock(mutex_);
  // The turn is chosen before args is moved into the call. With fewer than three arguments the
  // goal counts as empty.
  const std::string turn = TurnFor(args.size() > 2 ? args[2] : "");
  KestrixCall& call = calls_.emplace_back(
      KestrixCall{.args = std::move(args),
                  .dir = request.Header("X-Dir"),
                  .mark = fmt::format("kestrix-{}-{}.", server_.port(), calls_.size())});
  changed_.notify_all();
  return http::TextReply(200, fmt::format("{} {}", call.mark, turn));
}

Result<http::Reply> KestrixStandIn::Hang(http::Request& request) {
  const std::string mark = std::string(TrimPrefix(request.path(), "/hanging/"));
  const std::lock_guard lock(mutex_);
  // The flag is never taken back, and an unknown mark changes nothing.
  for (KestrixCall& call : calls_) call.hanging = call.hanging || call.mark == mark;
  changed_.notify_all();
  return http::TextReply(200, "");
}

KestrixCall KestrixStandIn::Await(size_t index, bool hanging) const {
  std::unique_lock lock(mutex_);
  // The size is checked before the index is used. Both handlers notify after a change, so the wait
  // ends soon after the state is reached, or after 30 seconds at the latest.
  const bool reached = changed_.wait_for(
      lock, 30s, [&] { return calls_.size() > index && (!hanging || calls_[index].hanging); });
  if (!reached) {
    throw std::runtime_error(
        fmt::format("kestrix run {} never {}", index, hanging ? "began to hang" : "started"));
  }
  // The copy is made under the lock, so it is a snapshot: a later hang does not show in it.
  return calls_[index];
}

}  // namespace loom::test
