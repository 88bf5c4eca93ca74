#include "corvane/connector/twitter/twitter.h"

#include <map>

#include "base/log/log.h"
#include "corvane/connector/twitter/twitter_tools.h"
#include "corvane/llm/tool_schema.h"

namespace loom::corvane::connector {
namespace {

using llm::Param;
using ToolTable = std::map<std::string_view, twitter::Tool*>;

const ToolTable kReads = {{"search_tweets", twitter::SearchTweets},
                          {"get_trends", twitter::GetTrends}};
const ToolTable kWrites = {{"post_tweet", twitter::PostTweet},
                           {"reply_tweet", twitter::ReplyTweet},
                           {"like_tweet", twitter::LikeTweet},
                           {"follow_user", twitter::FollowUser},
                           {"retweet", twitter::Retweet}};

ToolDefinition SocialTool(const std::string& name, std::string description,
                          std::initializer_list<Param> params) {
  return {name, std::move(description), "social",
          kWrites.contains(name) ? model::ToolDirection::kWrite : model::ToolDirection::kRead,
          llm::Schema(params)};
}

}  // namespace

const std::vector<ToolDefinition>& TwitterConnector::Tools() const {
  static const std::vector<ToolDefinition> tools = {
      SocialTool("post_tweet", "发布一条推文到 Twitter/X",
                 {Param::String("text", "推文内容（最大 280 字符）").Required(),
                  Param::String("reply_to", "要回复的推文 ID（可选）")}),
      SocialTool("reply_tweet", "回复一条推文",
                 {Param::String("tweet_id", "目标推文 ID").Required(),
                  Param::String("text", "回复内容").Required()}),
      SocialTool("like_tweet", "点赞一条推文",
                 {Param::String("tweet_id", "目标推文 ID").Required()}),
      SocialTool("follow_user", "关注一个 Twitter 用户",
                 {Param::String("user_id", "目标用户 ID").Required()}),
      SocialTool("retweet", "转发一条推文",
                 {Param::String("tweet_id", "要转发的推文 ID").Required()}),
      SocialTool("search_tweets", "搜索推文",
                 {Param::String("query", "搜索关键词").Required(),
                  Param::Integer("max_results", "最大结果数（默认 10，最大 100）")}),
      SocialTool("get_trends", "获取 Twitter 趋势话题",
                 {Param::Integer("woeid", "WOEID 地理位置标识（1=全球）")}),
  };
  return tools;
}

Result<ExecuteResult> TwitterConnector::Execute(const Context& ctx, const ExecuteRequest& request) {
  if (!client_.config().IsConfigured()) {
    log::Warn("twitter connector not configured with API credentials", {{"tool", request.tool}});
    return Failed(
        "Twitter connector not configured: API credentials required. Please configure OAuth 1.0a "
        "credentials in connector settings.");
  }
  if (kWrites.contains(request.tool)) {
    return ExecuteResult{.status = ResultStatus::kPendingReview,
                         .error = "Write operation requires admin approval"};
  }
  const auto read = kReads.find(request.tool);
  if (read == kReads.end()) return UnknownTool(request.tool);
  return DoneOrFailed(read->second(ctx, client_, request.params));
}

Result<ExecuteResult> TwitterConnector::ExecuteApproved(const Context& ctx,
                                                        const ExecuteRequest& request) {
  const TwitterConfig& config = client_.config();
  if (!config.dry_run && !config.IsConfigured()) return Failed("Twitter connector not configured");
  const auto write = kWrites.find(request.tool);
  if (write == kWrites.end()) return UnknownTool(request.tool);
  if (config.dry_run) return DryRunReceipt(request.tool);
  return DoneOrFailed(write->second(ctx, client_, request.params));
}

ExecuteResult TwitterConnector::DryRunReceipt(const std::string& tool) {
  const std::string receipt = fmt::format("dry-{}", ++dry_runs_);
  log::Info("twitter: dry_run mode, write action acknowledged without real send",
            {{"tool", tool}, {"tweet_id", receipt}});
  return Done({{"dry_run", true}, {"tool", tool}, {"tweet_id", receipt}});
}

Result<void> TwitterConnector::Health(const Context& ctx) {
  const TwitterConfig& config = client_.config();
  if (!config.IsConfigured()) {
    return Error("twitter connector not configured: missing API credentials");
  }
  if (!config.oauth.token.empty() && !config.oauth.token_secret.empty()) {
    TRY(client_.UserID(ctx), "twitter auth verification failed");
  }
  return {};
}

}  // namespace loom::corvane::connector
