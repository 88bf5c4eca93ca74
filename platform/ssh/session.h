#pragma once

#include <memory>

#include "base/os/line_splitter.h"
#include "platform/ssh/executor.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace loom::platform::ssh {

// One connection that runs one command. Call the steps in their order; each gives up soon after
// its context ends. Not thread-safe.
class Session {
 public:
  Session();

  Result<void> Connect(const Context& ctx, const Login& login);
  Result<void> OpenChannel(const Context& ctx);
  Result<void> Start(const Context& ctx, const std::string& command);
  // Sends `input` and reads the output until the command ends.
  Result<void> Converse(const Context& ctx, std::string_view input, const LineSink& on_line);

 private:
  // Repeats a call of the library for as long as it answers `again`.
  Result<void> Complete(const Context& ctx, int again, const std::function<int()>& call);
  void Send(std::string_view& unsent);
  // Tells whether there was anything.
  bool Receive(bool from_stderr, os::LineSplitter& lines);
  bool CommandEnded();
  void AwaitTraffic();

  std::unique_ptr<ssh_session_struct, void (*)(ssh_session_struct*)> session_;
  ssh_channel_struct* channel_ = nullptr;  // Owned by the session.
};

}  // namespace loom::platform::ssh
