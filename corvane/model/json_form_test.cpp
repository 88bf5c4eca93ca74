// What the records show to the outside, and what they keep from it.

#include "base/json/json.h"
#include "corvane/model/arbitration.h"
#include "corvane/model/change_log.h"
#include "corvane/model/connector.h"
#include "corvane/model/conversation.h"
#include "corvane/model/edge.h"
#include "corvane/model/event.h"
#include "corvane/model/feature_flag.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/marketing.h"
#include "corvane/model/project_grant.h"
#include "corvane/model/share.h"
#include "corvane/model/webhook_config.h"
#include "testing/basics/assertions.h"

namespace loom::corvane::model {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Optional;

// Each record gets the same marker in its secret members and is converted to Json, so one
// substring search covers them all. A secret member added to a record is checked only once it is
// set in this list too.
TEST(JsonFormTest, SecretsAreNeverShown) {
  constexpr auto kSecret = "s3cret";
  const Json shown[] = {
      ProjectGrant{.hmac_secret = kSecret},
      WebhookConfig{.secret_token = kSecret},
      ShareConfig{.token_hash = kSecret},
      Connector{.config = kSecret},
      ConnectorVersion{.config_snapshot = kSecret, .permission_config = kSecret},
      ConnectorAuditLog{.raw_request = kSecret, .params_sha256 = kSecret},
      MarketingChannel{.credentials = kSecret},
      EdgeClient{.activation_code = kSecret, .token_hash = kSecret},
  };
  // The search runs over the whole encoded text, so the marker is found under whatever key it
  // might appear. It holds no character that JSON escapes, so it would show up verbatim.
  for (const Json& record : shown) EXPECT_THAT(record.Encode(), Not(HasSubstr(kSecret)));
}

// Hiding works in one direction: `secret_token` must never be written out, as the test above
// demands, yet it must still be read from input, or a caller could not set it.
TEST(JsonFormTest, AWebhookTakesItsSecretFromARequest) {
  const auto hook = MUST(json::Decode<WebhookConfig>(R"({"secret_token":"t","events":["a"]})"));
  EXPECT_EQ(hook.secret_token, "t");
  // `items` is an optional list, so the matcher first requires that it is set. A config without
  // events encodes as null instead, as the last test shows.
  EXPECT_THAT(hook.events.items, Optional(ElementsAre("a")));
}

TEST(JsonFormTest, EmptyMembersAreOmittedAndJsonColumnsAreStrings) {
  // Comparing the full text pins the order of the keys as well as their presence. Zero and empty
  // values such as `conversation_id`, `content` and `status` are still written, so only certain
  // members are dropped when empty. `tool_calls` comes out as the quoted string "[]", not as a
  // nested list, and an unset time as year 1.
  EXPECT_EQ(json::Encode(ChatMessage{.id = 1, .role = "user", .tool_calls = "[]"}),
            R"({"id":1,"conversation_id":0,"role":"user","content":"","tool_calls":"[]",)"
            R"("tokens_input":0,"tokens_output":0,"duration_ms":0,"status":"",)"
            R"("created_at":"0001-01-01T00:00:00Z"})");
  EXPECT_THAT(json::Encode(AgentProposal()), Not(HasSubstr("agent_name")));
}

TEST(JsonFormTest, IrregularKeysAndValues) {
  // Each case looks for one fragment of the encoded record. `operator_` needs its underscore
  // because `operator` is a C++ keyword, but the key goes without it. An empty list is not treated
  // alike everywhere: a default Event gives [], a default WebhookConfig gives null.
  const struct {
    Json record;
    std::string_view member;
  } cases[] = {
      {CaseStudy{.original_req = "ask"}, R"("original_request":"ask")"},
      {ChangeLog{.operator_ = "u42"}, R"("operator":"u42")"},
      {FeatureFlag{.mandatory = true}, R"("mandatory":true)"},
      {Event(), R"("assigned_agents":[])"},
      {WebhookConfig(), R"("events":null)"},
      {KnowledgeBase(), R"("config":null)"},
  };
  for (const auto& [record, member] : cases) EXPECT_THAT(record.Encode(), HasSubstr(member));
}

}  // namespace
}  // namespace loom::corvane::model
