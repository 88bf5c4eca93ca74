#include "platform/ssh/session.h"

#include <poll.h>

#include <libssh/libssh.h>

namespace loom::platform::ssh {
namespace {

constexpr size_t kMaxLineBytes = size_t{1} << 20;
constexpr size_t kPieceBytes = 32 << 10;
constexpr int kPollMilliseconds = 50;
constexpr int kNoExitStatus = -1;

void Close(ssh_session session) {
  ssh_disconnect(session);
  ssh_free(session);
}

}  // namespace

Session::Session() : session_(ssh_new(), Close) {
  if (!session_) throw std::bad_alloc();
  ssh_set_blocking(session_.get(), 0);
}

Result<void> Session::Connect(const Context& ctx, const Login& login) {
  ssh_session session = session_.get();
  const bool reads_user_config = false;
  if (ssh_options_set(session, SSH_OPTIONS_HOST, login.host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT_STR, std::to_string(login.port).c_str()) !=
          SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, login.user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &reads_user_config) != SSH_OK) {
    return Error(ssh_get_error(session));
  }
  TRY(Complete(ctx, SSH_AGAIN, [&] { return ssh_connect(session); }));
  return Complete(ctx, SSH_AUTH_AGAIN,
                  [&] { return ssh_userauth_password(session, nullptr, login.password.c_str()); });
}

Result<void> Session::OpenChannel(const Context& ctx) {
  channel_ = ssh_channel_new(session_.get());
  if (channel_ == nullptr) return Error(ssh_get_error(session_.get()));
  return Complete(ctx, SSH_AGAIN, [&] { return ssh_channel_open_session(channel_); });
}

Result<void> Session::Start(const Context& ctx, const std::string& command) {
  return Complete(ctx, SSH_AGAIN,
                  [&] { return ssh_channel_request_exec(channel_, command.c_str()); });
}

Result<void> Session::Converse(const Context& ctx, std::string_view input,
                               const LineSink& on_line) {
  os::LineSplitter out(kMaxLineBytes, on_line);
  os::LineSplitter err(kMaxLineBytes, on_line);
  while (true) {
    if (ctx.Done()) {
      ssh_channel_request_send_signal(channel_, "KILL");
      ssh_blocking_flush(session_.get(), kPollMilliseconds);
      return ctx.Check();
    }
    Send(input);
    // Asked before reading, since asking may bring in more output.
    const bool ended = CommandEnded();
    const bool got_out = Receive(false, out);
    if (Receive(true, err) || got_out) continue;
    if (ended) break;
    AwaitTraffic();
  }
  // An overlong line costs the rest of that output, not the run.
  std::ignore = out.Finish();
  std::ignore = err.Finish();

  const int status = ssh_channel_get_exit_status(channel_);
  if (status == kNoExitStatus) return Errorf("remote command ended without an exit status");
  if (status != 0) return Errorf("remote command exited with status {}", status);
  return {};
}

Result<void> Session::Complete(const Context& ctx, int again, const std::function<int()>& call) {
  for (int outcome = call(); outcome != SSH_OK; outcome = call()) {
    if (outcome != again) return Error(ssh_get_error(session_.get()));
    TRY(ctx.Check());
    AwaitTraffic();
  }
  return {};
}

void Session::Send(std::string_view& unsent) {
  if (!unsent.empty()) {
    const int sent =
        ssh_channel_write(channel_, unsent.data(), std::min(unsent.size(), kPieceBytes));
    // A command that takes no more input explains itself by its exit status.
    unsent.remove_prefix(sent < 0 ? unsent.size() : sent);
  }
  if (unsent.empty() && ssh_channel_is_open(channel_)) ssh_channel_send_eof(channel_);
}

bool Session::Receive(bool from_stderr, os::LineSplitter& lines) {
  std::array<char, kPieceBytes> piece;
  const int size = ssh_channel_read_nonblocking(channel_, piece.data(), piece.size(), from_stderr);
  if (size > 0) lines.Feed({piece.data(), static_cast<size_t>(size)});
  return size > 0;
}

bool Session::CommandEnded() {
  const bool has_status = ssh_channel_get_exit_status(channel_) != kNoExitStatus;
  return (has_status && ssh_channel_is_eof(channel_)) || ssh_channel_is_closed(channel_) ||
         !ssh_is_connected(session_.get());
}

void Session::AwaitTraffic() {
  pollfd socket{.fd = ssh_get_fd(session_.get()), .events = POLLIN};
  poll(&socket, 1, kPollMilliseconds);
}

}  // namespace loom::platform::ssh
