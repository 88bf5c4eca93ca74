/*
 * Pins down how scopes and rate limits are read from stored text and how the chain acts on them.
 * The first two tests call the parsers directly. The last two go through RunFullPermissionCheck
 * with hand-made facts, so no database or clock is needed. Expected reasons are compared word for
 * word, which makes the refusal texts part of what is tested.
 */
#include "corvane/connector/permission_chain.h"

#include <gmock/gmock.h>

#include "testing/basics/assertions.h"

namespace loom::corvane::connector {
namespace {

using ::testing::StartsWith;

TEST(AgentScope, NamesToolsInEveryForm) {
  // Blank names are dropped, and words for "all" give the empty list, which Allows takes as no
  // restriction. Where allowed_tools is empty, tools is used.
  const std::pair<std::string_view, ToolList> cases[] = {
      {" ALL ", {}},
      {"全部", {}},
      {"[]", {}},
      {"send, list.v2;send\n", {"send", "list.v2"}},
      {R"([" send ", ""])", {"send"}},
      {R"({"allowed_tools": [], "tools": ["send"], "max_calls": 3})", {"send"}},
  };
  for (const auto& [scope, tools] : cases) EXPECT_EQ(MUST(ParseAgentConnectorScope(scope)), tools);
  // A bad character, unclosed JSON and a list given as a plain string must fail instead of giving
  // an empty list, which would allow each tool.
  for (const auto* scope : {"send!", R"(["send")", R"({"tools": "send"})"}) {
    EXPECT_FALSE(ParseAgentConnectorScope(scope)) << scope;
  }
  EXPECT_EQ(ParseScopeMaxCalls(R"({"max_calls": " 3 "})"), 3);
  // A fraction must not fall to 0, since 0 means no quota; a negative number does become 0.
  EXPECT_EQ(ParseScopeMaxCalls(R"({"max_calls": 0.5})"), 1);
  EXPECT_EQ(ParseScopeMaxCalls(R"({"max_calls": -2})"), 0);
}

TEST(RateLimit, IsReadFromTheConfigurationAloneAndOnlyAsANumber) {
  // Wrong kinds, a qps outside rate_limit and broken JSON all read as 0, which means no limit.
  const std::pair<std::string_view, double> cases[] = {
      {R"({"secret": "s", "rate_limit": {"qps": 2.5, "daily": "x"}, "more": [1, {}]})", 2.5},
      {R"({"rate_limit": {"qps": "2"}})", 0},
      {R"({"rate_limit": 2})", 0},
      {R"({"rate_limit": null})", 0},
      {R"({"qps": 2})", 0},
      {R"({"rate_limit": {"qps": 2})", 0},
      {"", 0},
  };
  for (const auto& [config, qps] : cases) EXPECT_EQ(ReadRateLimit(config).qps, qps) << config;
  EXPECT_EQ(
      BuildConnectorPermission({}, ReadRateLimit(R"({"rate_limit": {"qps": 3}})")).rate_limit.qps,
      3);
}

// Gives the reason of the full check, where an empty one means the call passed. The status is left
// empty because the first step accepts that.
std::string Refusal(const std::string& data_scope, const Json& params) {
  return RunFullPermissionCheck(
             {.connector_id = "c", .params = params},
             {.permission = BuildConnectorPermission({.data_scope = data_scope})})
      .reason;
}

TEST(DataScope, TestsEveryTargetThatACallNames) {
  // Tables are not listed, so a call may name any table.
  const std::string scope = R"({"paths": ["/a"], "channels": ["C1"], "contacts": ["ann"]})";
  const std::pair<Json, std::string_view> cases[] = {
      {{{"path", "/ab"}, {"table", "any"}, {"to", Json::Array({"ann"})}, {"cc", ""}}, ""},
      {{{"file_path", "/b"}}, R"(path "/b" not in data scope)"},
      {{{"channel_id", "C1"}, {"chat_id", "C2"}}, R"(channel "C2" not in data scope)"},
      {{{"chat_id", 7}}, R"(channel "7" not in data scope)"},
      {{{"to", "ann"}, {"cc", Json::Array({"ann", "eve"})}}, R"(contact "eve" not in data scope)"},
      {{{"receive_id_type", "chat_id"}, {"receive_id", "C1"}}, ""},
      {{{"receive_id_type", "open_id"}, {"receive_id", "C1"}}, R"(contact "C1" not in data scope)"},
  };
  for (const auto& [params, reason] : cases) EXPECT_EQ(Refusal(scope, params), reason);

  // Free text restricts nothing, whereas JSON of the wrong shape refuses even a call without
  // parameters.
  EXPECT_EQ(Refusal("只限市场部", {{"to", "eve"}}), "");
  EXPECT_THAT(Refusal(R"({"contacts": "ann"})", {}), StartsWith("data scope parse failed"));
}

TEST(PermissionChain, TheFirstRefusalHoldsAndADearWriteNeedsReview) {
  const ExecuteRequest request{.connector_id = "c", .tool = "send", .via_agent_call = true};
  // These facts fail several steps at once. The test then clears them one by one and expects the
  // step number to move on.
  CallFacts facts{
      .connector_status = "error",
      .direction = "write",
      .permission = {.denied_tools = {"send"}, .rate_limit = {.daily = 5}, .cost_ceiling = 1},
      .daily_count = 5,
      .estimated_cost = 2};
  const auto step = [&] { return RunFullPermissionCheck(request, facts).step; };
  EXPECT_EQ(step(), 1);
  facts.connector_status = "active";
  EXPECT_EQ(step(), 2);
  facts.permission.denied_tools.clear();
  EXPECT_EQ(step(), 3);
  // A default grant has no quota and no tool list, so step 3 passes. No data scope is set either,
  // which leaves the daily limit of 5 as the next refusal.
  facts.agent_auth.emplace();
  EXPECT_EQ(step(), 5);
  // Four earlier calls are below the limit of 5, so the chain reaches the cost: 2 is above the
  // ceiling of 1 and the call is a write.
  facts.daily_count = 4;
  EXPECT_TRUE(RunFullPermissionCheck(request, facts).need_review);
}

}  // namespace
}  // namespace loom::corvane::connector
