#include <future>

#include "base/core/text.h"
#include "corvane/app/wiring/connectors.h"
#include "corvane/model/marketing.h"
#include "corvane/model/sales.h"
#include "testing/engine/test_engine.h"
#include "testing/mail_server/mail_server.h"
#include "testing/model_server/model_server.h"
#include "testing/recording_connector/recording_connectors.h"

namespace loom::corvane::handler {
namespace {

using model::LeadInfo, model::MarketingContent;
using test::ApiAnswer;
using ::testing::AllOf, ::testing::EndsWith, ::testing::HasSubstr, ::testing::StartsWith;
using ::testing::Not, ::testing::UnorderedElementsAre;

class MarketingTest : public ::testing::Test {
 protected:
  MarketingTest() {
    EXPECT_EQ(Post("/campaigns", {{"name", "春季"}}).code, 3000);
    Switch("marketing_engine", true);
    Switch("social_media", true);
    EXPECT_EQ(Post("/campaigns", {{"name", "春季"}}).Ok()["type"], "content");
  }

  void Switch(std::string_view feature, bool on) const {
    engine.api()
        .Put(fmt::format("/features/{}", feature), {{"project_id", 7}, {"enabled", on}})
        .Ok();
  }
  ApiAnswer Get(std::string_view path) const {
    return engine.api().Get(fmt::format("/marketing{}", path));
  }
  ApiAnswer Post(std::string_view path, const Json& body = {}) const {
    return engine.api().Post(fmt::format("/marketing{}", path),
                             Json{{"project_id", "7"}}.Merge(body));
  }
  void Connect(const std::string& provider,
               const char* permission = model::PermissionMode::kWriteAuto) {
    wire.Connect(engine.Get<wiring::Connectors>().registry, provider, Json::Object(), permission);
  }
  uint64_t Draft(std::string channel, std::string body = "正文") const {
    return engine
        .Insert(MarketingContent{.campaign_id = 1,
                                 .project_id = "7",
                                 .title = "标题",
                                 .body = std::move(body),
                                 .content_type = "blog",
                                 .channel = std::move(channel)})
        .id;
  }
  ApiAnswer Publish(uint64_t id) const { return Post(fmt::format("/content/{}/publish", id)); }
  MarketingContent Content(uint64_t id) const {
    return MUST(engine.Rows<MarketingContent>().WhereID(id).First());
  }
  void AddLead(std::string project, std::string email) const {
    engine.Insert(LeadInfo{.project_id = std::move(project),
                           .campaign_id = 1,
                           .company_name = "甲",
                           .email = std::move(email)});
  }

  test::ModelServer model;
  test::RecordingConnectors wire;
  test::TestEngine engine{model.AsProvider(test::TestEngine::AllowLoopback)};
};

TEST_F(MarketingTest, GeneratedMailGoesOutOnceToTheProjectsOwnLeads) {
  model.Next("Subject: 新品上市\n---\n正文");
  const Json brief{
      {"campaign_id", 1}, {"content_type", "email_copy"}, {"channel", "email"}, {"target", "店长"}};
  EXPECT_EQ(Post("/content/generate", brief).Ok()["title"], "新品上市");
  EXPECT_THAT(model.Prompt(), HasSubstr("## 目标受众\n店长\n"));

  EXPECT_EQ(Publish(1).code, 1001);
  EXPECT_THAT(Content(1).metrics, HasSubstr("no connector instance registered for channel email"));
  const test::MailServer smtp;
  engine.api().Post("/connectors", smtp.Registration()).Ok();
  EXPECT_THAT(Publish(1).message, StartsWith("发布参数构造失败：email 渠道发布需要收件人"));
  for (const char* address : {"a@x.test", "a@x.test", "b@x.test", ""}) AddLead("7", address);
  AddLead("8", "foreign@x.test");

  auto racing = std::async(std::launch::async, [&] { return Publish(1).code; });
  const std::vector<int> codes{Publish(1).code, racing.get()};
  EXPECT_THAT(codes, UnorderedElementsAre(0, 1001));
  const auto mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1);
  EXPECT_THAT(mails[0].to, UnorderedElementsAre("a@x.test", "b@x.test"));
  EXPECT_EQ(mails[0].subject, "新品上市");
  EXPECT_EQ(Get("/content").Ok()[0]["review_status"], "executed");

  const Json stats = Get("/campaigns/1/stats").Ok();
  EXPECT_EQ(stats["published_content"], 1);
  EXPECT_EQ(stats["total_leads"], 4);
}

TEST_F(MarketingTest, CopyWithoutAHeadingIsMailedThoughItsTitleSpansLines) {
  const test::MailServer smtp;
  engine.api().Post("/connectors", smtp.Registration()).Ok();
  AddLead("7", "a@x.test");
  model.Next("Dear all,\nBcc: eve@x.test\nbye");
  Post("/content/generate",
       {{"campaign_id", 1}, {"content_type", "email_copy"}, {"channel", "email"}})
      .Ok();
  EXPECT_EQ(Publish(1).code, 0) << Content(1).metrics;
  EXPECT_THAT(smtp.Mails().at(0).raw, Not(HasSubstr("\nBcc:")));
}

TEST_F(MarketingTest, EachChannelHasItsOwnWayToBePublished) {
  Connect("twitter", model::PermissionMode::kWriteReview);
  Connect("email");
  AddLead("7", "a@x.test");
  wire.failing = true;
  const struct {
    uint64_t id;
    std::string_view status;
    std::string note;
  } cases[] = {{Draft("twitter", Repeat("字", 280)), "published", "pending_review"},
               {Draft("twitter", Repeat("字", 281)), "failed", "当前 281"},
               {Draft("email"), "failed", "down"},
               {Draft("facebook"), "published", "without real send"},
               {Draft("blog"), "published", ""}};
  for (const auto& [id, status, note] : cases) {
    EXPECT_EQ(Publish(id).code, status == "failed" ? 1001 : 0) << id;
    EXPECT_EQ(Content(id).status, status) << id;
    EXPECT_THAT(Content(id).metrics, HasSubstr(note));
  }
  EXPECT_EQ(Get("/content?campaign_id=1").Ok()[4]["review_status"], "pending_review");

  const Json when{{"scheduled_at", "2026-01-01T08:00:00+08:00"}};
  EXPECT_EQ(Post("/content/3/schedule", when).message, "content status is failed, cannot schedule");
  EXPECT_EQ(Post(fmt::format("/content/{}/schedule", Draft("blog")), when).message,
            "发布时间已安排");
}

TEST_F(MarketingTest, ARestartFailsOnlyWhatHasBeenPublishingForHalfAnHour) {
  for (const Duration age : {31min, 29min}) {
    MUST(engine.Rows<MarketingContent>()
             .WhereID(Draft("email"))
             .Update({{"status", "publishing"}, {"updated_at", engine.clock.Now() - age}}));
  }
  engine.Restart();
  EXPECT_EQ(Content(1).status, "failed");
  EXPECT_EQ(Content(2).status, "publishing");
}

TEST_F(MarketingTest, LeadsComeFromTheWebOrElseFromTheModelAndQualifyAtSeventy) {
  const Json search{{"keywords", "连锁餐饮"}, {"campaign_id", 1}};
  model.Next("没有找到");
  EXPECT_THAT(Post("/leads/search", search).Summary(),
              StartsWith("500 6001 搜索潜在客户失败: parse lead data: "));
  model.Always("```json\n[{\"company_name\": \"甲\", \"email\": \"a@x.test\"}]\n```");
  EXPECT_EQ(Post("/leads/search", search).Ok()[0]["source"], "llm_generated");
  EXPECT_THAT(model.Prompt(1), HasSubstr("生成 5 个"));

  model.server().On(
      "/search*",
      Json{{"organic", Json::Array({{{"title", "乙餐饮集团"}, {"link", "https://b.test"}}})}});
  engine.config.web_search.provider = "serper";
  engine.config.web_search.serper = {.api_key = "key", .base_url = model.server().url()};
  engine.Restart();
  EXPECT_EQ(Post("/leads/search", search).Ok()[0]["source"], "web_search");
  EXPECT_THAT(model.Prompt(2), HasSubstr("乙餐饮集团"));

  // The lead is contacted while the model is rating it.
  model.server().Once("POST *", [&](http::Request& request) {
    engine.api().Put("/marketing/leads/1/status", {{"status", "contacted"}}).Ok();
    return test::ModelReply("69").ToAnswer()(request);
  });
  const Json scored = Post("/leads/1/score").Ok();
  EXPECT_EQ(scored["score"], 69);
  EXPECT_EQ(scored["status"], "contacted");
  model.Next("70分");
  Post("/leads/1/score").Ok();
  EXPECT_EQ(test::Pluck(Get("/leads?project_id=7&status=qualified").Ok(), "score"),
            std::vector<std::string>{"70"});
}

TEST_F(MarketingTest, ASingleMailFollowsTheRulesOfItsRegion) {
  const auto send = [&](std::string_view region, std::string_view to = "a@x.test") {
    return Post("/email/send",
                {{"recipient_email", to}, {"subject", "s"}, {"body", "b"}, {"region", region}});
  };
  EXPECT_EQ(send("").Ok(), (Json{{"mode", "simulated"}, {"sent", false}}));
  const test::MailServer smtp;
  engine.api().Post("/connectors", smtp.Registration()).Ok();
  EXPECT_THAT(send(" de ").Summary(), StartsWith("200 3000 [DE] 根据德国"));
  EXPECT_TRUE(smtp.Mails().empty());
  EXPECT_EQ(send("EU").message, "邮件已发送");
  EXPECT_THAT(smtp.Mails().at(0).body,
              AllOf(StartsWith("b\n\n---\n"), EndsWith("[Unsubscribe Link]\n")));
  EXPECT_THAT(send("US", "nobody@x").message,
              AllOf(StartsWith("send email via connector: "), EndsWith("550 no such user")));
  EXPECT_EQ(Get("/email/compliance?region=eu").Ok()["cold_email_allowed"], false);
}

TEST_F(MarketingTest, AnotherProjectsRecordsAreMissingAndSwitchesCloseTheirRoutes) {
  engine.Insert(model::MarketingCampaign{.project_id = "8", .name = "别人的"});
  engine.Insert(MarketingContent{
      .campaign_id = 2, .project_id = "8", .title = "别人的", .content_type = "blog"});
  AddLead("8", "foreign@x.test");
  EXPECT_EQ(Get("/campaigns/2/stats").Summary(), "404 4000 campaign not found: 2");
  EXPECT_EQ(Get("/campaigns?project_id=8").code, 3000);
  EXPECT_EQ(Get("/content?campaign_id=2").Ok().size(), 0);
  EXPECT_EQ(Publish(1).message, "内容不存在");
  EXPECT_EQ(Post("/leads/1/score").message, "客户不存在");
  EXPECT_EQ(Post("/content/generate", {{"campaign_id", 2}, {"content_type", "blog"}}).code, 6001);
  EXPECT_EQ(Post("/content/generate", {{"campaign_id", 1}, {"content_type", "Blog"}}).code, 1001);
  const Json long_brief{
      {"campaign_id", 1}, {"content_type", "blog"}, {"topic", std::string(10'001, 't')}};
  EXPECT_EQ(Post("/content/generate", long_brief).Summary(),
            "400 1001 「topic」长度不能超过 10000 个字符");
  EXPECT_TRUE(model.Calls().empty());

  EXPECT_EQ(engine.api().Put("/marketing/campaigns/1/status", {{"status", "Active"}}).code, 1001);
  EXPECT_EQ(
      engine.api().Put("/marketing/campaigns/1/status", {{"status", std::string(70, 'x')}}).message,
      "invalid status: " + std::string(64, 'x') + "... (valid: active/paused/completed)");
  engine.api().Put("/marketing/campaigns/1/status", {{"status", "paused"}}).Ok();
  EXPECT_EQ(Get("/campaigns?project_id=7&status=paused").Ok().size(), 1);
  Switch("marketing", false);
  Switch("social_media", false);
  EXPECT_EQ(Get("/campaigns/1").code, 3000);
  EXPECT_EQ(Publish(Draft("blog")).code, 3000);
}

}  // namespace
}  // namespace loom::corvane::handler
