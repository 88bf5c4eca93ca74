#pragma once

#include <string>
#include <vector>

#include "base/json/json.h"
#include "testing/basics/temp_dir.h"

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
  std::vector<std::string> pids;  // Its own and, once it hangs, its child's.

  const std::string& goal() const { return args.at(2); }
  // Whether any of those processes still runs.
  bool Alive() const;
};

// Stands in for the coding agent: a real program that writes a real session log below HOME, which
// the test must point at a directory of its own (TestEngine does).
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

  void Next(const KestrixTurn& turn);
  // For runs whose goal contains `text`.
  void When(std::string_view text, const KestrixTurn& turn);
  void Always(const KestrixTurn& turn);

  // The runs so far, in the order of their starts.
  std::vector<KestrixCall> Calls() const;
  // These wait until the run with this index, counted from 0, has started, or has begun to hang.
  KestrixCall Call(size_t index = 0) const { return AwaitFile(index, "args"); }
  KestrixCall AwaitHanging(size_t index = 0) const { return AwaitFile(index, "hanging"); }

 private:
  // Gives the directory that holds the turn.
  std::string Store(const KestrixTurn& turn);
  void Publish(std::string_view name, std::string_view content) const;
  KestrixCall AwaitFile(size_t index, std::string_view name) const;

  const TempDir home_;
  const std::string program_;
  int turns_ = 0;
};

}  // namespace loom::test
