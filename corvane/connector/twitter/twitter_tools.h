// The Twitter connector's tools. Each gives its output, or the reason why it failed.
#pragma once

#include "corvane/connector/twitter/twitter_client.h"

namespace loom::corvane::connector::twitter {

using Tool = Result<Json>(const Context& ctx, TwitterClient& client, const Json& params);

// In twitter_writes.cpp.
Tool PostTweet, ReplyTweet, LikeTweet, FollowUser, Retweet;
// In twitter_reads.cpp.
Tool SearchTweets, GetTrends;

}  // namespace loom::corvane::connector::twitter
