#include "corvane/edge/session.h"

#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/log/log.h"
#include "corvane/edge/limits.h"

namespace loom::corvane::edge {

using protocol::Message, protocol::MessageType;

Session::Session(const Link& link, Peer peer, ScopeExit admission)
    : link_(link),
      peer_(std::move(peer)),
      admission_(std::move(admission)),
      message_limiter_(link.clock, 1min, link.messages_per_minute) {}

void Session::OnRefused(const Error& error) {
  log::Error("edge ws: upgrade failed", {{"error", error}});
  admission_ = {};
}

void Session::OnMessage(std::string frame) {
  if (ending_) return;
  if (!message_limiter_.Allow("messages")) {
    log::Warn("edge ws: message rate limit exceeded, dropping connection",
              {{"client_id", client_id_}, {"conn", peer_.connection}});
    return End();
  }
  const Result<Message> message = protocol::UnmarshalMessage(frame);
  if (log::WarnIfFailed(message, "edge ws: unmarshal message failed")) Dispatch(*message);
}

void Session::OnClose(std::vector<http::SharedMessage> unsent) {
  if (registered()) link_.presence.Detach(client_id_, socket_);
  link_.commands.RollbackUndelivered(Context::Background(), unsent);
  socket_.reset();  // It holds this session.
  admission_ = {};
}

void Session::Dispatch(const Message& message) {
  if (IsOneOf(message.type, {MessageType::kHeartbeat, MessageType::kPong})) {
    HandleHeartbeat(message);
  } else if (message.type == MessageType::kResult) {
    HandleResult(message);
  } else if (message.type == MessageType::kRegister) {
    HandleRegister(message);
  } else if (IsOneOf(message.type, {MessageType::kConfigSync, MessageType::kFileUpload})) {
    log::Info("edge ws: notification received", {{"type", message.type}});
  } else {
    log::Warn("edge ws: unrecognised message type", {{"type", message.type}});
  }
}

void Session::HandleHeartbeat(const Message& heartbeat) const {
  if (heartbeat.type == MessageType::kHeartbeat) {
    Message pong = protocol::NewMessage(MessageType::kPong, link_.clock.Now());
    pong.id = heartbeat.id;
    socket_->TrySend(pong.Marshal());
  }
  if (registered()) link_.presence.MarkHeartbeat(client_id_);
}

void Session::HandleResult(const Message& result) const {
  if (result.task_id.empty()) {
    log::Warn("edge ws: result without task_id", {{"conn", peer_.connection}});
  } else if (!registered()) {
    log::Warn("edge ws: result from unregistered connection, rejected",
              {{"task_id", result.task_id}, {"remote", peer_.address}});
  } else {
    link_.commands.ApplyResult(Context::Background(), result, client_id_, peer_.address);
  }
}

void Session::HandleRegister(const Message& request) {
  protocol::RegisterPayload device;
  std::ignore = json::TryDecode(request.payload, device);  // What cannot be read stays empty.
  if (device.client_id.empty()) device.client_id = peer_.identity.client_id;
  if (device.client_id.empty()) return log::Warn("edge ws: register without client_id");

  const Result<void> outcome = Register(device);
  Acknowledge(request, outcome);
  if (outcome) return link_.commands.DrainQueued(Context::Background(), client_id_, socket_);

  log::Warn("edge ws: register rejected", {{"reason", outcome.error()},
                                           {"remote", peer_.address},
                                           {"token_bound", peer_.identity.bound()}});
  log::Warn("edge ws: register rejected, closing connection",
            {{"conn", peer_.connection},
             {"client_id", CutBytes(device.client_id, device.kMaxClientIDBytes)},
             {"token_client_id", peer_.identity.client_id}});
  End();
}

Result<void> Session::Register(const protocol::RegisterPayload& device) {
  if (peer_.identity.bound() && device.client_id != peer_.identity.client_id) {
    return Error("client_id 与连接凭据绑定不一致");
  }
  if (!FitsDeviceRow(device)) return Error("注册字段超长");
  if (registered() && device.client_id != client_id_) return Error("连接已绑定其它 client_id");

  if (const Result<void> attached = link_.presence.Attach(device, socket_); !attached) {
    if (attached.error().Is(kErrDeviceRevoked)) return attached;
    log::Error("edge ws: mark online failed", {{"error", attached.error()}});
    return Error("在线状态落库失败，注册被拒（请稍后重连）");
  }
  client_id_ = device.client_id;
  socket_->SetReadTimeout(link_.registered_read_timeout);
  return {};
}

void Session::Acknowledge(const Message& request, const Result<void>& outcome) const {
  Message ack = protocol::NewMessage(MessageType::kRegisterAck, link_.clock.Now());
  ack.task_id = request.id;
  ack.status = outcome ? "ok" : "rejected";
  if (!outcome) ack.error = outcome.error().text();
  socket_->TrySend(ack.Marshal());
}

void Session::End() {
  ending_ = true;
  socket_->Close();
}

}  // namespace loom::corvane::edge
