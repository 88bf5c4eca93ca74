#include "skerrit/connector/client.h"

#include <algorithm>
#include <tuple>

#include "base/core/utf8.h"
#include "base/http/status.h"
#include "base/log/log.h"
#include "base/task/ticker.h"
#include "protocol/build_info.h"
#include "skerrit/connector/activation.h"
#include "skerrit/connector/engine_url.h"

namespace loom::skerrit::connector {
namespace {

using config::PositiveOrDefault;
using config::ServerConfig;
using model::ConnStatus;
using protocol::Message;
using protocol::MessageType;

constexpr Duration kWriteTimeout = 10s;
constexpr Duration kReadSlack = 2s;
constexpr int64_t kMaxDoublings = 6;

std::string MaskUrl(const std::string& url) {
  constexpr size_t kLongestShown = 50;
  constexpr size_t kShownPrefix = 40;
  return url.size() > kLongestShown ? CutBytes(url, kShownPrefix, "...") : url;
}

std::string ReportedVersion() {
  return CutBytes(protocol::kBuildInfo.version, protocol::RegisterPayload::kMaxVersionBytes);
}

}  // namespace

Client::Client(const config::Config& config, config::DeviceToken& token, const store::Store& store,
               Clock& clock, Hooks hooks)
    : config_(config), token_(token), store_(store), clock_(clock), hooks_(std::move(hooks)) {}

void Client::Run(const Context& ctx) {
  TaskGroup handlers("edge message", ctx);
  do {
    const Result<void> served = ConnectAndServe(ctx, handlers);
    if (ctx.Done()) break;
    log::WarnIfFailed(served, "connection lost");
    SetStatus(ConnStatus::kReconnecting);
  } while (clock_.Sleep(ctx, BackoffDelay()));
  SetStatus(ConnStatus::kDisconnected);
}

Result<void> Client::ConnectAndServe(const Context& ctx, TaskGroup& handlers) {
  SetStatus(ConnStatus::kConnecting);
  ++attempts_;
  TRY(ExchangeToken(ctx));
  const Socket socket = TRY(Dial(ctx), "wss dial failed");
  SetSocket(socket);
  const ScopeExit hang_up([&] {
    SetSocket(nullptr);
    socket->Abort();
  });
  attempts_ = 0;
  SetStatus(ConnStatus::kConnected);
  log::Info("connected to corvane");
  TRY(SendRegister(ctx), "register failed");

  TaskGroup heartbeat("edge heartbeat", ctx);
  heartbeat.Spawn([this](const Context& connected) { HeartbeatLoop(connected); });
  const Result<void> read = ReadLoop(ctx, *socket, handlers);
  if (!ctx.Done()) SetStatus(ConnStatus::kDisconnected);
  return read;
}

Result<void> Client::ExchangeToken(const Context& ctx) {
  const config::EdgeConfig& edge = config_.edge;
  if (!token_.empty() || edge.activation_code.empty()) return {};
  const Activation activation =
      TRY(Activate(ctx, config_.server,
                   {edge.client_id, edge.device_name, edge.activation_code, ReportedVersion()}));
  log::Info("activation code exchanged for token", {{"project_id", activation.project_id}});
  log::WarnIfFailed(token_.Replace(activation.token),
                    "persist exchanged token failed (memory only, will re-exchange next start)");
  return {};
}

Result<Client::Socket> Client::Dial(const Context& ctx) {
  int refusal = 0;
  http::WebSocketDial dial{.url = SocketUrl(config_.server),
                           .insecure_skip_verify = config_.server.insecure_skip_verify,
                           .refusal_status = &refusal};
  dial.headers.Set("Authorization", token_.Bearer());
  log::Info("connecting to corvane", {{"url", MaskUrl(dial.url)}});
  auto socket = http::WebSocketClient::Connect(ctx, dial);
  if (socket) return Socket(std::move(*socket));

  if (refusal != 0) log::Error("WSS dial failed", {{"status", refusal}, {"error", socket.error()}});
  const bool token_refused =
      refusal == http::kStatusUnauthorized || refusal == http::kStatusForbidden;
  if (token_refused && !config_.edge.activation_code.empty()) {
    token_.Forget();
    log::Warn("auth rejected by server, will re-exchange token via activation code");
  }
  return socket.error();
}

Result<void> Client::SendRegister(const Context& ctx) {
  Message message = protocol::NewMessage(MessageType::kRegister, clock_.Now());
  message.payload = RawJson::FromValue(protocol::RegisterPayload{
      config_.edge.client_id, config_.edge.device_name, ReportedVersion()});
  return Send(ctx, message);
}

Result<void> Client::ReadLoop(const Context& ctx, http::WebSocketClient& socket,
                              TaskGroup& handlers) {
  const Duration longest_silence = 2 * HeartbeatPeriod() + kReadSlack;
  while (true) {
    const std::string frame =
        TRY(socket.Read(ctx.WithTimeout(longest_silence, clock_)), "read message failed");
    Result<Message> message = protocol::UnmarshalMessage(frame);
    if (!log::ErrorIfFailed(message, "unmarshal message failed")) continue;
    handlers.Spawn([this, received = std::move(*message)](const Context& running) {
      HandleMessage(running, received);
    });
  }
}

void Client::HeartbeatLoop(const Context& ctx) {
  for (Ticker ticker(clock_, HeartbeatPeriod()); ticker.Wait(ctx);) {
    const auto sent = Send(ctx, protocol::NewMessage(MessageType::kHeartbeat, clock_.Now()));
    if (!log::WarnIfFailed(sent, "heartbeat send failed")) return;
  }
}

// What cannot be sent is dropped: the read loop notices a broken link, and the engine delivers an
// unanswered command again. The stored state of the link is only for those who look at the file.
void Client::HandleMessage(const Context& ctx, const Message& message) {
  if (message.type == MessageType::kExecute) {
    Execute(ctx, message);
  } else if (message.type == MessageType::kHeartbeat) {
    Message pong = protocol::NewMessage(MessageType::kPong, clock_.Now());
    pong.id = message.id;
    std::ignore = Send(ctx, pong);
    std::ignore = store_.client_state.NoteHeartbeat();
  } else if (message.type == MessageType::kPong) {
    std::ignore = store_.client_state.NoteHeartbeat();
  } else if (message.type == MessageType::kConfigSync) {
    log::Info("received config sync from server");
  } else {
    log::Warn("unknown message type", {{"type", message.type}});
  }
}

void Client::Execute(const Context& ctx, const Message& message) {
  log::Info("received execute command",
            {{"task_id", message.task_id}, {"command", message.command}});
  const auto recorded = store_.tasks.Create({.task_id = message.task_id,
                                             .command = message.command,
                                             .payload = message.payload.text(),
                                             .callback_url = message.callback_url,
                                             .status = model::TaskStatus::kReceived,
                                             .received_at = clock_.Now()});
  log::ErrorIfFailed(recorded, "save task record failed", {{"task_id", message.task_id}});
  if (const auto answer = hooks_.on_command(ctx, message)) std::ignore = Send(ctx, *answer);
}

Result<void> Client::Send(const Context& ctx, const Message& message) {
  std::unique_lock lock(mutex_);
  const Socket socket = socket_;
  lock.unlock();
  if (!socket) return Error("not connected");
  TRY(socket->Write(ctx.WithTimeout(kWriteTimeout), message.Marshal()), "write message failed");
  return {};
}

void Client::SetSocket(Socket socket) {
  const std::lock_guard lock(mutex_);
  socket_ = std::move(socket);
}

void Client::SetStatus(std::string_view status) {
  hooks_.on_status(status);
  std::ignore = store_.client_state.UpdateStatus(status);
}

Duration Client::HeartbeatPeriod() const {
  return PositiveOrDefault(config_.server, &ServerConfig::heartbeat_interval);
}

Duration Client::BackoffDelay() const {
  const Duration first = PositiveOrDefault(config_.server, &ServerConfig::reconnect_initial_delay);
  const Duration cap = PositiveOrDefault(config_.server, &ServerConfig::reconnect_max_delay);
  const int64_t factor = int64_t{1} << std::min(attempts_, kMaxDoublings);
  return first > cap / factor ? cap : first * factor;
}

}  // namespace loom::skerrit::connector
