/*
 * Turns a send_message call into one POST to a Discord channel and leaves receiving to the gateway
 * member. Execute checks the tool name, SendText checks the parameters, and the raw answer goes
 * back under "raw". Sending and Health share the Authorization value built in the constructor,
 * while the gateway is given the configuration itself, so a message can be sent with no gateway
 * session open.
 */
#include "corvane/connector/chat/discord.h"

#include "base/log/log.h"

namespace loom::corvane::connector {

using llm::Param;

// The id is moved into the base class, so the gateway must be given ID() and not the emptied
// parameter.
DiscordConnector::DiscordConnector(std::string connector_id, const Json& config, Clock& clock,
                                   const std::string& origin, const std::string& gateway_origin)
    : ChatConnector(std::move(connector_id), clock),
      api_base_(origin + "/api/v10"),
      authorization_("Bot " + config["bot_token"].String()),
      gateway_(ID(), config, clock, gateway_origin) {
  if (config["bot_token"].String().empty()) {
    log::Warn("discord 连接器未配置 bot_token：send_message 将被 Discord 拒绝（工具清单不受影响）",
              {{"connector_id", ID()}});
  }
}

const std::vector<ToolDefinition>& DiscordConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {MessagingTool(
      "send_message", "发送文本消息到 Discord 频道（需指定 channel ID）",
      llm::Schema({Param::String("channel_id", "目标频道 ID").Required(),
                   Param::String("content", "消息文本（最多 2000 字符）").Required()}))};
  return tools;
}

Result<ExecuteResult> DiscordConnector::Execute(const Context& ctx, const ExecuteRequest& request) {
  if (request.tool != "send_message") return UnknownTool(request.tool);
  return DoneOrFailed(SendText(ctx, request.params));
}

Result<Json> DiscordConnector::SendText(const Context& ctx, const Json& params) const {
  const std::string channel = params["channel_id"].String();
  const std::string content = params["content"].String();
  if (channel.empty() || content.empty()) return Error("channel_id and content are required");

  // The channel comes from the caller, so it goes through PathSegment before it joins the path. A
  // failure there ends the call before anything is sent.
  const std::string url =
      fmt::format("{}/channels/{}/messages", api_base_, TRY(PathSegment(channel)));
  const std::string raw =
      TRY(Call(ctx, model::ConnectorType::kDiscord,
               JsonPost(url, {{"content", content}}).With("Authorization", authorization_)));
  log::Info("discord message sent", {{"tool", "send_message"}, {"channel_id", channel}});
  return Json{{"raw", raw}};
}

Result<void> DiscordConnector::Health(const Context& ctx) {
  auto request = http::GetRequest(api_base_ + "/users/@me").With("Authorization", authorization_);
  // A status other than 200, say 401, fails the check, even though the request itself went
  // through.
  const int status = TRY(client().Do(ctx, std::move(request)), "discord health check").status;
  if (status != http::kStatusOk) return Errorf("discord bot token invalid (status {})", status);
  return {};
}

// Success here means only that listening was started. A connection that fails later shows up in
// the gateway's log, not in this result.
Result<void> DiscordConnector::StartReceiving(const Context& ctx, InboundMessageHandler handler) {
  gateway_.Start(ctx, std::move(handler));
  return {};
}

}  // namespace loom::corvane::connector
