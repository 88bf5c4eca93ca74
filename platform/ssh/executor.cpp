#include "platform/ssh/executor.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/core/text.h"
#include "platform/ssh/session.h"

namespace loom::platform::ssh {
namespace {

constexpr int64_t kDefaultPort = 22;
constexpr Duration kKnockTimeout = 5s;
constexpr Duration kKnockInterval = 3s;
constexpr Duration kConnectTimeout = 30s;

Login WithDefaults(Login login) {
  if (login.port == 0) login.port = kDefaultPort;
  login.user = FirstNonEmpty({login.user, "root"});
  return login;
}

bool AcceptsConnections(const Context& ctx, const Login& login) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  boost::system::error_code unresolved;
  const auto endpoints = tcp::resolver(io).resolve(login.host, std::to_string(login.port),
                                                   tcp::resolver::flags(), unresolved);
  if (unresolved) return false;

  bool accepted = false;
  tcp::socket socket(io);
  boost::asio::async_connect(socket, endpoints,
                             [&](const auto& error, const auto&) { accepted = !error; });
  const Subscription give_up = ctx.OnDone([&io] { io.stop(); });
  io.run_for(kKnockTimeout);
  return accepted;
}

}  // namespace

Result<void> SSHExecutor::WaitForPort(const Context& ctx, const Login& login,
                                      Duration limit) const {
  const Login server = WithDefaults(login);
  for (const Time deadline = clock_.Now() + limit; clock_.Now() < deadline;) {
    if (AcceptsConnections(ctx, server)) return {};
    TRY(clock_.Sleep(ctx, kKnockInterval));
  }
  const std::string host = server.host.contains(':') ? '[' + server.host + ']' : server.host;
  return Errorf("ssh 端口 {}:{} 不可达（超时 {}）", host, server.port, FormatDuration(limit));
}

Result<void> SSHExecutor::RunScript(const Context& ctx, const Login& login, std::string_view script,
                                    const LineSink& on_line) const {
  Session session;
  TRY(session.Connect(ctx.WithTimeout(kConnectTimeout), WithDefaults(login)), "ssh dial");
  TRY(session.OpenChannel(ctx), "ssh new session");
  TRY(session.Start(ctx, "bash -s"), "ssh start");
  return session.Converse(ctx, script, on_line);
}

}  // namespace loom::platform::ssh
