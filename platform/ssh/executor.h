#pragma once

#include <functional>
#include <string>

#include "base/core/clock.h"
#include "base/core/result.h"

namespace loom::platform::ssh {

struct Login {
  std::string host;
  int64_t port = 0;  // 0 means 22.
  std::string user;  // Empty means "root".
  std::string password;
};

using LineSink = std::function<void(std::string_view line)>;

// Runs scripts on other machines. Thread-safe.
class Executor {
 public:
  virtual ~Executor() = default;

  // Waits until the login's port accepts connections.
  virtual Result<void> WaitForPort(const Context& ctx, const Login& login,
                                   Duration limit) const = 0;
  // Feeds `script` to "bash -s" and hands on both of its outputs, on the calling thread. Succeeds
  // for exit status 0. When `ctx` ends first, the remote shell is killed.
  virtual Result<void> RunScript(const Context& ctx, const Login& login, std::string_view script,
                                 const LineSink& on_line) const = 0;
};

// Logs in by password. It is meant for new machines, which have no host key on record, and so
// accepts whichever key is presented.
class SSHExecutor final : public Executor {
 public:
  explicit SSHExecutor(Clock& clock) : clock_(clock) {}

  Result<void> WaitForPort(const Context& ctx, const Login& login, Duration limit) const override;
  Result<void> RunScript(const Context& ctx, const Login& login, std::string_view script,
                         const LineSink& on_line) const override;

 private:
  Clock& clock_;
};

}  // namespace loom::platform::ssh
