#include "corvane/handler/dashboard/session.h"

#include "base/core/number.h"
#include "base/log/log.h"
#include "corvane/ws/event.h"

namespace loom::corvane::handler {

struct DashboardMessage {
  std::string op;
  std::string channel;
  std::string project_id;
  uint64_t round_id = 0;
  int64_t offset = 0;
  int64_t limit = 0;
};
JSON_FIELDS(DashboardMessage, op, channel, project_id, round_id, offset, limit);

namespace {

constexpr int64_t kDefaultHistoryLimit = 100;

}  // namespace

void DashboardSession::OnOpen(std::shared_ptr<http::WebSocket> socket) {
  client_ = std::make_shared<ws::Client>(type_, std::move(socket));
  feeds_.hub.Register(client_);
}

void DashboardSession::OnClose(std::vector<http::SharedMessage> /*unsent*/) {
  feeds_.channels.UnsubscribeAll(client_);
  feeds_.hub.Unregister(client_);
  client_.reset();  // It holds the socket, which holds this session.
}

void DashboardSession::OnMessage(std::string text) {
  const auto message = json::Decode<DashboardMessage>(text);
  if (!log::WarnIfFailed(message, "ws invalid client message, ignored",
                         {{"client_id", client_->id()}})) {
    return;
  }
  if (message->op == "subscribe") {
    Subscribe(message->channel);
  } else if (message->op == "unsubscribe") {
    Unsubscribe(message->channel);
  } else if (message->op == "history") {
    ws::LogHistoryPage page = History(*message);
    Push("autoops_log_snapshot", {{"round_id", message->round_id},
                                  {"events", std::move(page.events)},
                                  {"has_more", page.has_more}});
  } else {
    log::Warn("ws unknown op, ignored", {{"client_id", client_->id()}, {"op", message->op}});
  }
}

void DashboardSession::Subscribe(const std::string& channel) {
  if (channel.empty()) {
    log::Warn("ws subscribe without channel, ignored", {{"client_id", client_->id()}});
  } else if (!project_id_.empty() && !channel.starts_with("autoops:" + project_id_ + ":")) {
    log::Warn("ws subscribe outside the client's project, refused",
              {{"client_id", client_->id()}, {"channel", channel}});
  } else if (channel.size() > limits_.max_channel_bytes) {
    log::Warn("ws subscribe to a channel name longer than ws.max_channel_bytes, refused",
              {{"client_id", client_->id()},
               {"bytes", channel.size()},
               {"limit", limits_.max_channel_bytes}});
  } else if (!feeds_.channels.Subscribe(client_, channel, limits_.max_subscriptions)) {
    log::Warn(
        "ws subscribe past ws.max_subscriptions, refused",
        {{"client_id", client_->id()}, {"channel", channel}, {"limit", limits_.max_subscriptions}});
  } else {
    Push("subscribe_ack", {{"channel", channel}});
  }
}

void DashboardSession::Unsubscribe(const std::string& channel) {
  if (channel.empty()) {
    log::Warn("ws unsubscribe without channel, ignored", {{"client_id", client_->id()}});
  } else {
    feeds_.channels.Unsubscribe(client_, channel);
  }
}

ws::LogHistoryPage DashboardSession::History(const DashboardMessage& message) const {
  if (!MayRead(message.project_id)) {
    log::Warn("ws history outside the client's project, refused",
              {{"client_id", client_->id()}, {"project_id", message.project_id}});
    return {};
  }
  if (feeds_.history == nullptr) return {};
  auto page = feeds_.history->HistoryPage(
      Context::Background(), project_id_.empty() ? message.project_id : project_id_,
      message.round_id, message.offset, message.limit > 0 ? message.limit : kDefaultHistoryLimit);
  log::WarnIfFailed(page, "ws history query failed",
                    {{"project_id", message.project_id}, {"round_id", message.round_id}});
  return page ? std::move(*page) : ws::LogHistoryPage();
}

bool DashboardSession::MayRead(std::string_view project_id) const {
  const auto named = ParseUint(project_id);
  return project_id_.empty() || (named && named == ParseUint(project_id_));
}

void DashboardSession::Push(std::string_view type, Json data) const {
  if (!client_->TrySend(ws::EncodeEvent(type, std::move(data), feeds_.clock.Now(), "autoops"))) {
    log::Warn("ws client send buffer full, dropping event",
              {{"client_id", client_->id()}, {"event_type", type}});
  }
}

}  // namespace loom::corvane::handler
