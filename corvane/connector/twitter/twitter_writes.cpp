#include "base/core/utf8.h"
#include "base/http/wire/escape.h"
#include "base/log/log.h"
#include "corvane/connector/twitter/twitter_tools.h"

namespace loom::corvane::connector::twitter {
namespace {

constexpr size_t kLoggedDraftBytes = 80;
constexpr size_t kLoggedTweetBytes = 100;

struct Tweet {
  std::string id;
  std::string text;
};
JSON_FIELDS(Tweet, id, text);

struct TweetAnswer {
  Tweet data;
};
JSON_FIELDS(TweetAnswer, data);

Result<std::string> PostToTimeline(const Context& ctx, TwitterClient& client,
                                   const std::string& text, const std::string& reply_to) {
  Json body{{"text", text}};
  if (!reply_to.empty()) body.Set("reply", {{"in_reply_to_tweet_id", reply_to}});
  return client.Post(ctx, "/tweets", body);
}

Result<std::string> OwnID(const Context& ctx, TwitterClient& client) {
  return TRY(client.UserID(ctx), "get authenticated user");
}

std::string UserPath(std::string_view user_id, std::string_view collection) {
  return fmt::format("/users/{}/{}", http::PathEscape(user_id), collection);
}

// The answer's "data", provided that its `flag` says that the action took place.
Result<Json> Confirmed(std::string_view answer, std::string_view flag) {
  Json data = Json::ParseOrNull(answer)["data"];
  if (!data[flag].Bool()) return Errorf("twitter did not confirm that the tweet was {}", flag);
  return data;
}

}  // namespace

Result<Json> PostTweet(const Context& ctx, TwitterClient& client, const Json& params) {
  const std::string text = params["text"].String();
  if (text.empty()) return Error("text is required");

  const auto answer = PostToTimeline(ctx, client, text, params["reply_to"].String());
  log::ErrorIfFailed(answer, "twitter: post_tweet failed",
                     {{"tool", "post_tweet"}, {"text", CutBytes(text, kLoggedDraftBytes, "...")}});
  const Tweet tweet = TRY(json::Decode<TweetAnswer>(TRY(answer)), "parse tweet response").data;
  log::Info("twitter: tweet posted successfully",
            {{"tweet_id", tweet.id}, {"text", CutBytes(tweet.text, kLoggedTweetBytes, "...")}});
  return Json{{"tweet_id", tweet.id}, {"text", tweet.text}};
}

Result<Json> ReplyTweet(const Context& ctx, TwitterClient& client, const Json& params) {
  const std::string tweet_id = params["tweet_id"].String();
  const std::string text = params["text"].String();
  if (tweet_id.empty() || text.empty()) return Error("tweet_id and text are required");

  const auto answer = PostToTimeline(ctx, client, text, tweet_id);
  log::ErrorIfFailed(answer, "twitter: reply_tweet failed",
                     {{"tool", "reply_tweet"}, {"tweet_id", tweet_id}});
  const Tweet reply = TRY(json::Decode<TweetAnswer>(TRY(answer)), "parse reply response").data;
  log::Info("twitter: reply posted successfully",
            {{"reply_id", reply.id},
             {"in_reply_to", tweet_id},
             {"text", CutBytes(reply.text, kLoggedTweetBytes, "...")}});
  return Json{{"reply_id", reply.id}, {"in_reply_to", tweet_id}, {"text", reply.text}};
}

Result<Json> LikeTweet(const Context& ctx, TwitterClient& client, const Json& params) {
  const std::string tweet_id = params["tweet_id"].String();
  if (tweet_id.empty()) return Error("tweet_id is required");
  const std::string self = TRY(OwnID(ctx, client));

  const auto answer = client.Post(ctx, UserPath(self, "likes"), {{"tweet_id", tweet_id}});
  log::ErrorIfFailed(answer, "twitter: like failed",
                     {{"tool", "like_tweet"}, {"tweet_id", tweet_id}});
  TRY(Confirmed(TRY(answer), "liked"));
  log::Info("twitter: tweet liked successfully", {{"tweet_id", tweet_id}, {"liked", true}});
  return Json{{"liked", true}, {"tweet_id", tweet_id}};
}

Result<Json> FollowUser(const Context& ctx, TwitterClient& client, const Json& params) {
  const std::string target = params["user_id"].String();
  if (target.empty()) return Error("user_id is required");
  const std::string self = TRY(OwnID(ctx, client));
  if (target == self) return Error("cannot follow yourself");

  const auto answer = client.Post(ctx, UserPath(self, "following"), {{"target_user_id", target}});
  log::ErrorIfFailed(answer, "twitter: follow failed",
                     {{"tool", "follow_user"}, {"target_user_id", target}});
  const Json data = Json::ParseOrNull(TRY(answer))["data"];
  const bool following = data["following"].Bool();
  log::Info("twitter: user followed successfully",
            {{"target_user_id", target}, {"following", following}});
  return Json{{"following", following},
              {"pending_follow", data["pending_follow"].Bool()},
              {"target_user_id", target}};
}

Result<Json> Retweet(const Context& ctx, TwitterClient& client, const Json& params) {
  const std::string original = params["tweet_id"].String();
  if (original.empty()) return Error("tweet_id is required");
  const std::string self = TRY(OwnID(ctx, client));

  const auto answer = client.Post(ctx, UserPath(self, "retweets"), {{"tweet_id", original}});
  log::ErrorIfFailed(answer, "twitter: retweet failed",
                     {{"tool", "retweet"}, {"tweet_id", original}});
  const std::string id = TRY(Confirmed(TRY(answer), "retweeted"))["id"].String();
  log::Info("twitter: retweeted successfully",
            {{"tweet_id", original}, {"retweet_id", id}, {"retweeted", true}});
  return Json{{"retweeted", true}, {"retweet_id", id}, {"original_tweet_id", original}};
}

}  // namespace loom::corvane::connector::twitter
