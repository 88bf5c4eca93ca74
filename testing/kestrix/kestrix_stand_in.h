#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/http/outbound_proxy.h"
#include "base/json/json.h"
#include "corvane/config/project_confinement.h"
#include "testing/basics/temp_dir.h"
#include "testing/loopback/loopback_server.h"

namespace loom::test {

// What the stand-in does in one run: it writes its session log, runs the commands, prints the
// output, and then hangs or exits.
struct KestrixTurn {
  struct ToolUse {
    std::string name;
    Json input;
  };

  std::string output = "done";
  int exit_code = 0;
  std::string commands;  // For the shell, in the working directory.
  bool hang = false;     // Waits for a child of its own until both are killed.

  bool writes_log = true;
  std::vector<ToolUse> tool_uses;
  int64_t input_tokens = 1000;
  int64_t output_tokens = 200;
  int64_t cache_read_tokens = 0;
  int64_t cache_creation_tokens = 0;
};

struct KestrixCall {
  std::vector<std::string> args;
  std::string dir;
  std::string mark;  // Among the arguments of its own process and, once it hangs, of its child.
  bool hanging = false;

  const std::string& goal() const { return args.at(2); }
  // Whether any of those processes still runs.
  bool Alive() const;
};

// Stands in for the coding agent: a real program that writes a real session log below HOME, which
// the test must point at a directory of its own (TestEngine does). It learns its turns from the
// test over loopback, so that it works as well confined to its project's folder.
//
//   KestrixStandIn kestrix;
//   TestEngine engine([&](auto& config) { config.agent.kestrix_binary = kestrix.path(); });
//   kestrix.Next({.output = "编译失败", .exit_code = 3});
//   EXPECT_THAT(kestrix.Call().goal(), HasSubstr("登录页"));
//
// A run gets the oldest unused Next, else the newest When that matches, else Always.
class KestrixStandIn {
 public:
  KestrixStandIn();

  const std::string& path() const { return program_; }
  // On, with a proxy of the stand-in's own that reaches 127.0.0.1, for a runner without an engine.
  const corvane::config::ProjectConfinement& confinement() const { return confinement_; }

  void Next(const KestrixTurn& turn);
  // For runs whose goal contains `text`.
  void When(std::string_view text, const KestrixTurn& turn);
  void Always(const KestrixTurn& turn);

  // The runs so far, in the order of their starts.
  std::vector<KestrixCall> Calls() const;
  // These wait until the run with this index, counted from 0, has started, or has begun to hang.
  KestrixCall Call(size_t index = 0) const { return Await(index, false); }
  KestrixCall AwaitHanging(size_t index = 0) const { return Await(index, true); }

 private:
  // Gives the name of the directory that holds the turn.
  std::string Store(const KestrixTurn& turn);
  // The turn of a run with this goal.
  std::string TurnFor(std::string_view goal);
  Result<http::Reply> Start(http::Request& request);
  Result<http::Reply> Hang(http::Request& request);
  KestrixCall Await(size_t index, bool hanging) const;

  const TempDir home_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int turns_ = 0;
  std::deque<std::string> next_;
  std::vector<std::pair<std::string, std::string>> when_;  // The text and the turn, oldest first.
  std::string always_;
  std::vector<KestrixCall> calls_;
  LoopbackServer server_;  // After what it serves.
  const std::string program_;
  const TempDir network_;
  const corvane::config::ProjectConfinement confinement_;
  const std::unique_ptr<http::OutboundProxy> proxy_;
};

}  // namespace loom::test
