/*
 * Keeps a bot session on Discord's gateway and turns its MESSAGE_CREATE events into inbound
 * messages. Start spawns a task that runs one connection after another; each one reads HELLO,
 * sends IDENTIFY, then reads frames while a second task sends heartbeats. Those two share the
 * socket and the last sequence number, and a failure of either ends the connection. The record of
 * seen message ids belongs to the gateway, so it outlives a single connection.
 */
#include "corvane/connector/chat/discord_gateway.h"

#include <algorithm>

#include "base/log/log.h"

namespace loom::corvane::connector {
namespace {

struct Opcode {
  static constexpr int kDispatch = 0;
  static constexpr int kHeartbeat = 1;
  static constexpr int kIdentify = 2;
  static constexpr int kReconnect = 7;
  static constexpr int kInvalidSession = 9;
  static constexpr int kHello = 10;
};

// The two bits, 512 and 32768, are joined to 33280 in IDENTIFY. The first subscribes to messages
// in servers; the second lets their text be included.
constexpr int kGuildMessagesIntent = 1 << 9;
constexpr int kMessageContentIntent = 1 << 15;
// Marks that no numbered frame has arrived yet; the heartbeat then carries null in place of a
// number.
constexpr int64_t kNoSequence = -1;
constexpr Duration kHandshakeTimeout = 10s;
constexpr Duration kDefaultHeartbeat = 45s;
constexpr Duration kReconnectPause = 5s;

// The payload stays raw because its shape depends on the opcode and the event name. The reader
// decodes it only once it knows which type to expect.
struct Frame {
  int op = 0;
  std::optional<int64_t> s;  // The sequence number of a dispatch.
  std::string t;             // Its event's name.
  RawJson d;
};
JSON_FIELDS(Frame, op, s, t, d);

struct Hello {
  int32_t heartbeat_interval = 0;  // Milliseconds.
};
JSON_FIELDS(Hello, heartbeat_interval);

struct Account {
  std::string id;
  std::string username;
  bool bot = false;
};
JSON_FIELDS(Account, id, username, bot);

struct ChannelMessage {
  std::string id;
  std::string content;
  std::string channel_id;
  Account author;
  std::string timestamp;
  std::vector<Account> mentions;
};
JSON_FIELDS(ChannelMessage, id, content, channel_id, author, timestamp, mentions);

Result<Frame> ReadFrame(const Context& ctx, http::WebSocketClient& socket) {
  return json::Decode<Frame>(TRY(socket.Read(ctx)));
}

Result<void> WriteFrame(const Context& ctx, http::WebSocketClient& socket, int op,
                        const Json& data) {
  return socket.Write(ctx, json::Encode(Frame{.op = op, .d = RawJson::FromValue(data)}));
}

}  // namespace

DiscordGateway::DiscordGateway(std::string connector_id, const Json& config, Clock& clock,
                               const std::string& origin)
    : connector_id_(std::move(connector_id)),
      url_(origin + "/?v=10&encoding=json"),
      bot_token_(config["bot_token"].String()),
      application_id_(config["application_id"].String()),
      clock_(clock) {}

void DiscordGateway::Start(const Context& ctx, InboundMessageHandler handler) {
  tasks_.Spawn([this, ctx, handler = std::move(handler)](const Context& stop) {
    // Two things can end the listening: the caller's context and the task group's stop. This
    // context follows the first and is cancelled by the second, so the code below has just one to
    // watch. It is declared before the callback that refers to it and is therefore destroyed after
    // it.
    const Canceller run(ctx);
    const auto stopping = stop.OnDone([&] { run.Cancel(); });
    while (!run.context().Done()) {
      const auto ended = RunConnection(run.context(), handler);
      // Checked before logging, so that a requested Stop is not reported as a disconnection.
      if (stop.Done()) return;
      log::ErrorIfFailed(ended, "discord gateway disconnected", {{"connector_id", connector_id_}});
      // The pause follows every ended connection, including one the server asked to have replaced,
      // and keeps a failing gateway from being dialled in a tight loop. Its result can be ignored
      // because the loop condition checks the context.
      std::ignore = clock_.Sleep(run.context(), kReconnectPause);
    }
  });
}

Result<void> DiscordGateway::RunConnection(const Context& ctx,
                                           const InboundMessageHandler& handler) {
  const auto socket = TRY(
      http::WebSocketClient::Connect(ctx, {.url = url_, .handshake_timeout = kHandshakeTimeout}),
      "connect discord gateway");
  // This has to come before the heartbeats, since their interval arrives in HELLO.
  const Duration interval = TRY(Identify(ctx, *socket));

  // Atomic because the reading loop writes it while the heartbeat task reads it.
  std::atomic<int64_t> sequence = kNoSequence;
  Result<void> beating;
  TaskGroup heartbeat("discord heartbeat", ctx);
  heartbeat.Every(clock_, interval, [&](const Context& beat) {
    const int64_t last = sequence;
    // With 42 as the last number seen, this sends op 1 with 42 as its data; before any number, the
    // data is null.
    const auto sent =
        WriteFrame(beat, *socket, Opcode::kHeartbeat, last == kNoSequence ? Json() : Json(last));
    // A write that fails because the group was cancelled is part of the normal end, not a
    // heartbeat error.
    if (sent || beat.Done()) return;
    beating = sent;
    heartbeat.Cancel();  // Which ends the reading too.
  });
  auto reading = ReadFrames(heartbeat.context(), *socket, sequence, handler);
  // Reading has ended, so the repeating heartbeat must be cancelled before it is waited for. The
  // wait must come before `beating` is read and before the locals that the heartbeat refers to go
  // away.
  heartbeat.Cancel();
  heartbeat.Wait();
  // Reported ahead of the reading error, which in this case is only the result of the
  // cancellation.
  TRY(beating, "send heartbeat");
  return reading;
}

Result<Duration> DiscordGateway::Identify(const Context& ctx, http::WebSocketClient& socket) const {
  const Frame first = TRY(ReadFrame(ctx, socket), "read HELLO");
  if (first.op != Opcode::kHello) return Errorf("expected HELLO (op=10), got op={}", first.op);
  const int32_t millis = TRY(json::Decode<Hello>(first.d), "decode HELLO data").heartbeat_interval;

  log::Info("discord gateway connected, sending IDENTIFY",
            {{"connector_id", connector_id_}, {"heartbeat_interval_ms", millis}});
  const Json identity{
      {"token", bot_token_},
      {"intents", kGuildMessagesIntent | kMessageContentIntent},
      {"properties", {{"os", "linux"}, {"browser", "loomworks"}, {"device", "loomworks"}}}};
  TRY(WriteFrame(ctx, socket, Opcode::kIdentify, identity), "send IDENTIFY");
  // An interval of 41250 gives 41.25 s; zero or a negative number falls back to 45 s.
  return millis > 0 ? Duration(millis * 1ms) : kDefaultHeartbeat;
}

Result<void> DiscordGateway::ReadFrames(const Context& ctx, http::WebSocketClient& socket,
                                        std::atomic<int64_t>& sequence,
                                        const InboundMessageHandler& handler) {
  while (true) {
    const Frame frame = TRY(ReadFrame(ctx, socket));
    // Noted before the opcode is looked at, so numbered events that are otherwise ignored still
    // move the heartbeat's number forward.
    if (frame.s) sequence = *frame.s;
    if (frame.op == Opcode::kReconnect) return Error("gateway requested reconnect");
    if (frame.op == Opcode::kInvalidSession) return Error("invalid session, need to re-identify");
    if (frame.op == Opcode::kDispatch && frame.t == "MESSAGE_CREATE") {
      HandleMessageCreate(frame.d, handler);
    }
  }
}

// Runs inside the reading loop, so the next frame waits until the handler returns. A message that
// can't be decoded is logged and dropped, and the connection carries on.
void DiscordGateway::HandleMessageCreate(const RawJson& data,
                                         const InboundMessageHandler& handler) {
  const auto created = json::Decode<ChannelMessage>(data);
  if (!log::ErrorIfFailed(created, "discord: decode MESSAGE_CREATE failed")) return;
  // Skipping bots also skips this bot's own posts, which could otherwise set it answering itself.
  // They are dropped before Mark, so their ids are never recorded.
  if (created->author.bot || !seen_.Mark(created->id)) return;

  // The raw payload is the event's data without the frame around it. A timestamp that doesn't
  // parse is replaced by the current time, so it never costs the message.
  const InboundMessage message{
      .platform = model::ConnectorType::kDiscord,
      .platform_msg_id = created->id,
      .from_user = created->author.id,
      .from_user_name = created->author.username,
      .chat_id = created->channel_id,
      .text = created->content,
      .raw_payload = data.text(),
      .timestamp = Time::ParseRfc3339(created->timestamp).value_or(clock_.Now()),
      .is_mention = std::ranges::count(created->mentions, application_id_, &Account::id) > 0};
  log::Info("discord message received", {{"platform", message.platform},
                                         {"msg_id", message.platform_msg_id},
                                         {"author", message.from_user_name},
                                         {"channel_id", message.chat_id}});
  if (!handler) return;
  // The background context keeps a Stop or a lost connection from cancelling a message that is
  // already being handled. A failure is logged and does not end the connection.
  log::ErrorIfFailed(handler(Context::Background(), message),
                     "discord: handle inbound message failed");
}

}  // namespace loom::corvane::connector
