#include <unistd.h>

#include "base/core/text.h"
#include "base/os/directory.h"
#include "base/os/run.h"
#include "platform/ssh/executor.h"
#include "testing/basics/assertions.h"
#include "testing/basics/temp_dir.h"
#include "testing/loopback/loopback_server.h"

namespace loom::platform::ssh {
namespace {

// A real sshd on loopback, whose only accounts are those of a private password file.
class RealSshd : public testing::Test {
 protected:
  os::Process StartServer() const {
    const std::string hash = Trim(
        os::Run(ctx_, {.program = "openssl", .args = {"passwd", "-6", login_.password}}).out.text);
    MUST(os::Run(ctx_, {.program = "ssh-keygen",
                        .args = {"-t", "ed25519", "-N", "", "-f", dir_.Path("key")}})
             .outcome);
    std::ignore = os::MakeDirectories("/run/sshd");  // Needed only by root.
    dir_.Write("passwd",
               fmt::format("deployer:{}:{}:{}::/:/bin/sh\nsshd:x:65534:65534::/:/bin/false\n", hash,
                           getuid(), getgid()));
    dir_.Write("group", fmt::format("deployer:x:{}:\n", getgid()));
    dir_.Write(
        "config",
        fmt::format("ListenAddress 127.0.0.1:{}\nHostKey {}\nPidFile none\nPermitRootLogin yes\n",
                    login_.port, dir_.Path("key")));
    return MUST(os::Process::Start(
        {.program = "/usr/sbin/sshd",
         .args = {"-D", "-e", "-f", dir_.Path("config")},
         .env = {"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + dir_.Path("passwd"),
                 "NSS_WRAPPER_GROUP=" + dir_.Path("group")},
         .output_file = dir_.Path("log")}));
  }
  Result<void> Run(const Context& ctx, std::string_view script) {
    return ssh_.RunScript(ctx, login_, script,
                          [this](std::string_view line) { lines_.emplace_back(line); });
  }

  const Context ctx_ = Context::Background().WithTimeout(30s);
  const test::TempDir dir_;
  Login login_{"127.0.0.1", test::LoopbackServer().port(), "deployer", "a-long-password"};
  const SSHExecutor ssh_{SystemClock()};
  std::vector<std::string> lines_;
};

TEST_F(RealSshd, RunsScriptsAndReportsHowTheyEnd) {
  const os::Process server = StartServer();
  ASSERT_OK(ssh_.WaitForPort(ctx_, login_, 20s)) << dir_.Read("log");

  ASSERT_OK(Run(ctx_, Repeat("# padding\n", 20'000) + "seq 20000; printf last >&2"))
      << dir_.Read("log");
  EXPECT_EQ(lines_.size(), 20'001);
  EXPECT_EQ(test::ErrorText(Run(ctx_, "exit 3")), "remote command exited with status 3");
  EXPECT_TRUE(Run(ctx_.WithTimeout(1s), "sleep 5").error().Is(ErrorKind::kDeadline));
  login_.password = "wrong";
  EXPECT_THAT(test::ErrorText(Run(ctx_, "true")), testing::StartsWith("ssh dial: "));
}

}  // namespace
}  // namespace loom::platform::ssh
