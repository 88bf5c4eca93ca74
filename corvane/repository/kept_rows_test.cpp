/*
 * Checks how the bytes of stored texts are counted to projects, by writing rows with texts of
 * known length to a test database and comparing the count with their sum. The fixture's helpers
 * write one batch of 49 counted texts for a project, or for no project when the name is empty, and
 * the tests add rows whose owner comes from a charge, a parent row or a target. Expectations are
 * mostly ranges: the lower bound is the sum of the texts, and the upper one adds a small allowance
 * for the other columns. The last tests turn to the kept count, which stays as first taken and is
 * moved by Add, Reserve, Settle, Recount and Forget. Rows written straight to the database do not
 * move it until it is taken again.
 */
#include "corvane/repository/kept_rows.h"

#include <tuple>

#include "base/core/number.h"
#include "base/crypto/random.h"
#include "base/json/json.h"
#include "corvane/model/acceptance.h"
#include "corvane/model/agent.h"
#include "corvane/model/agent_config.h"
#include "corvane/model/arbitration.h"
#include "corvane/model/auto_ops_task.h"
#include "corvane/model/change_log.h"
#include "corvane/model/cockpit.h"
#include "corvane/model/connector.h"
#include "corvane/model/conversation.h"
#include "corvane/model/deep_research.h"
#include "corvane/model/edge.h"
#include "corvane/model/event.h"
#include "corvane/model/flow.h"
#include "corvane/model/flow_request.h"
#include "corvane/model/growth_advice.h"
#include "corvane/model/guided_session.h"
#include "corvane/model/human_task_node.h"
#include "corvane/model/interaction.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/ledger.h"
#include "corvane/model/local_setting.h"
#include "corvane/model/marketing.h"
#include "corvane/model/media_task.h"
#include "corvane/model/meeting.h"
#include "corvane/model/notification.h"
#include "corvane/model/objective.h"
#include "corvane/model/optimization.h"
#include "corvane/model/org_document.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_template.h"
#include "corvane/model/report.h"
#include "corvane/model/role_template.h"
#include "corvane/model/role_version.h"
#include "corvane/model/sales.h"
#include "corvane/model/share.h"
#include "corvane/model/skill.h"
#include "corvane/model/strategy.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/webhook_config.h"
#include "corvane/repository/repository_test.h"

namespace loom::corvane::repository {
namespace {

using model::Event;

// Texts that the database cannot compress, so that what it stores of them is what was sent.
std::string Text(size_t bytes) { return crypto::RandomHex(bytes / 2); }

// A fresh fixture is built for each test, so rows_ starts without a count kept from another one.
// Some tests expect exactly 0 for a project they have not written for, so they also need a
// database without other tests' rows. The helpers draw new UUIDs for ids and unique-looking names,
// which lets a test give the same project a second batch.
class KeptRowsTest : public RepositoryTest {
 protected:
  // A row of each kind that is counted, each with a text of `bytes`, for `project`.
  void KeepOfEachKind(const std::string& project, size_t bytes) {
    // The conversation is a named variable because its id is read after Create. The message names
    // no project and reaches one only through that id. Text draws bytes / 2 random bytes as hex,
    // two digits each, so 20'000 gives exactly 20'000 characters; an odd size would come out one
    // short and could miss a lower bound.
    model::Conversation conversation{.project_id = project};
    ASSERT_OK(db_.Create(ctx_, conversation));
    ASSERT_OK(db_.Create(
        ctx_, model::ChatMessage{
                  .conversation_id = conversation.id, .role = "user", .content = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, Event{.event_id = crypto::NewUuid(),
                                     .source = "s",
                                     .content = Text(bytes),
                                     .project_id = project}));
    ASSERT_OK(db_.Create(ctx_, model::Meeting{.meeting_id = crypto::NewUuid(),
                                              .project_id = project,
                                              .raw_content = Text(bytes)}));
    ASSERT_OK(db_.Create(
        ctx_, model::DeepResearchTask{
                  .task_id = crypto::NewUuid(), .project_id = project, .topic = Text(bytes)}));
    // No base with the id "kb" is written here, so the chunk and the document below must be
    // counted by their own project_id and not by way of a base.
    ASSERT_OK(db_.Create(ctx_, model::KnowledgeChunk{.chunk_id = crypto::NewUuid(),
                                                     .kb_id = "kb",
                                                     .company_id = "1",
                                                     .project_id = project,
                                                     .doc_id = crypto::NewUuid(),
                                                     .content = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::KnowledgeBase{.kb_id = crypto::NewUuid(),
                                                    .name = "kb",
                                                    .description = Text(bytes),
                                                    .kb_type = "project",
                                                    .company_id = "1",
                                                    .project_id = project}));
    ASSERT_OK(db_.Create(ctx_, model::KnowledgeDocument{.doc_id = crypto::NewUuid(),
                                                        .kb_id = "kb",
                                                        .company_id = "1",
                                                        .project_id = project,
                                                        .file_name = "a.txt",
                                                        .error_message = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::InteractionLog{.session_id = crypto::NewUuid(),
                                                     .project_id = project,
                                                     .interaction_type = "guided_chat",
                                                     .prompt = Text(bytes)}));
    // Encoded as a JSON array of one string, the text gains a few characters for brackets and
    // quotes. These belong to the 200 bytes allowed per kind, not to the exact sum.
    ASSERT_OK(
        db_.Create(ctx_, model::GuidedSession{.session_id = crypto::NewUuid(),
                                              .project_id = project,
                                              .history = json::Encode(std::vector{Text(bytes)})}));
    ASSERT_OK(db_.Create(ctx_, model::CaseStudy{.case_id = crypto::NewUuid(),
                                                .company_id = "1",
                                                .project_id = project,
                                                .original_req = Text(bytes),
                                                .best_output = "b"}));
    // The share is counted by its project_id, while the usage log below carries only the share's
    // id. Counting the log therefore depends on the share row being there.
    model::ShareConfig share{.share_id = crypto::NewUuid(),
                             .project_id = project,
                             .description = Text(bytes),
                             .token_hash = crypto::NewUuid()};
    ASSERT_OK(db_.Create(ctx_, share));
    ASSERT_OK(db_.Create(
        ctx_, model::ShareUsageLog{
                  .share_id = share.share_id, .session_id = "s", .question = Text(bytes)}));
    // Kept in a variable for its task_id: the agent's log further down names the task and no
    // project, so the task row is what ties its text to one.
    model::TaskQueue task{.task_id = crypto::NewUuid(),
                          .project_id = project,
                          .title = "t",
                          .description = Text(bytes),
                          .task_type = "build"};
    ASSERT_OK(db_.Create(ctx_, task));
    ASSERT_OK(db_.Create(ctx_, model::ChangeLog{.project_id = project,
                                                .entity_type = "task",
                                                .entity_id = "t",
                                                .action = "update",
                                                .reason = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::AutoOpsTask{.project_id = project,
                                                  .task_id = crypto::NewUuid(),
                                                  .name = "t",
                                                  .desc = Text(bytes)}));
    ASSERT_OK(
        db_.Create(ctx_, model::AgentTaskLog{.task_id = task.task_id, .message = Text(bytes)}));
    ASSERT_OK(db_.Create(
        ctx_, model::HumanTaskNode{
                  .project_id = project, .title = "t", .desc = "d", .reply_content = Text(bytes)}));
    // The decision log refers to this case by the id read after Create, but it has a project of
    // its own as well. The same holds for the campaign and its content below.
    model::ArbitrationCase dispute{
        .project_id = project, .topic = "t", .escalation_reason = Text(bytes)};
    ASSERT_OK(db_.Create(ctx_, dispute));
    ASSERT_OK(db_.Create(ctx_, model::DecisionLog{.case_id = dispute.id,
                                                  .agent_id = "a",
                                                  .project_id = project,
                                                  .original_proposal = Text(bytes)}));
    model::MarketingCampaign campaign{.project_id = project, .name = "c", .goal = Text(bytes)};
    ASSERT_OK(db_.Create(ctx_, campaign));
    ASSERT_OK(db_.Create(ctx_, model::MarketingContent{.campaign_id = campaign.id,
                                                       .project_id = project,
                                                       .title = "t",
                                                       .body = Text(bytes),
                                                       .content_type = "blog"}));
    ASSERT_OK(db_.Create(ctx_, model::LeadInfo{.project_id = project, .notes = Text(bytes)}));
    // A card numbers its project; where the project has no number, a lead stands in for it.
    if (const auto number = ParseUint(project)) {
      ASSERT_OK(db_.Create(
          ctx_,
          model::DashboardCard{.project_id = *number, .title = "c", .sql_text = Text(bytes)}));
    } else {
      ASSERT_OK(db_.Create(ctx_, model::LeadInfo{.project_id = project, .notes = Text(bytes)}));
    }
    // The rows above hold 23 counted texts. These calls add 10, 5, 5 and 6, which makes the 49 of
    // kKinds. A kind added to any helper has to be added to kKinds too, and on both branches where
    // the helper chooses by project.
    KeepOfTheEngineAndTheRoles(project, bytes);
    KeepOfTheAimsAndSettings(project, bytes);
    KeepOfTheAgentsAndFlows(project, bytes);
    KeepOfTheAdviceMediaAndDeliveries(project, bytes);
  }

  void KeepOfTheAdviceMediaAndDeliveries(const std::string& project, size_t bytes) {
    ASSERT_OK(db_.Create(ctx_, model::GrowthAdvice{.project_id = project,
                                                   .advice_id = crypto::NewUuid(),
                                                   .type = "role_add",
                                                   .title = "t",
                                                   .reason = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::MediaTask{.task_id = crypto::NewUuid(),
                                                .project_id = project,
                                                .task_type = "image",
                                                .prompt = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::EdgeDocument{.doc_id = crypto::NewUuid(),
                                                   .project_id = project,
                                                   .file_hash = crypto::NewUuid(),
                                                   .clean_text = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::AcceptanceRecord{.accept_id = crypto::NewUuid(),
                                                       .project_id = project,
                                                       .task_id = "t",
                                                       .executor_id = "e",
                                                       .acceptor_id = "a",
                                                       .verdict = "pass",
                                                       .human_reply = Text(bytes)}));
    // The handbook that staffing writes for a worker it hires, of the texts accepted for its role.
    ASSERT_OK(db_.Create(
        ctx_,
        model::OrgDocument{
            .project_id = project, .title = "h", .content = Text(bytes), .source_refs = "[]"}));
    // The outgoing webhooks are the engine's, as connectors are.
    ASSERT_OK(
        db_.Create(ctx_, model::WebhookConfig{.charged_project_id = project,
                                              .name = "w",
                                              .url = "http://127.0.0.1/",
                                              .events = {std::vector<std::string>{Text(bytes)}}}));
  }

  // Writes ten counted texts: six that a project can own and then either four leads or the
  // engine's four rows. The built-in template comes on top and must be counted to no one. After
  // batches of 20'000, 4'000 and 2'000 there are 26'000 bytes in such templates, well above the
  // 9'800 allowed to the empty project, so counting them there would break its upper bound.
  void KeepOfTheEngineAndTheRoles(const std::string& project, size_t bytes) {
    ASSERT_OK(db_.Create(ctx_, model::AgentConfig{.config_id = crypto::NewUuid(),
                                                  .agent_id = "a",
                                                  .system_prompt = Text(bytes),
                                                  .project_id = project}));
    // The role's own row has no long text. The version, the experience and the connector grant
    // that follow name only its agent_id, so their texts reach the project through this row.
    model::Agent role{.agent_id = crypto::NewUuid(),
                      .project_id = project,
                      .name = crypto::NewUuid(),
                      .role = "r",
                      .owner_id = "u"};
    ASSERT_OK(db_.Create(ctx_, role));
    ASSERT_OK(db_.Create(
        ctx_, model::RoleVersion{.role_id = role.agent_id, .version = 1, .prompt = Text(bytes)}));
    ASSERT_OK(
        db_.Create(ctx_, model::RoleExperience{.role_id = role.agent_id, .content = Text(bytes)}));
    ASSERT_OK(db_.Create(
        ctx_, model::AgentConnector{
                  .agent_id = role.agent_id, .connector_id = "c", .scope = Text(bytes)}));
    // A template derived from a project counts to its source_project_id. The application below
    // counts to its target_project_id; both are the same project here, so each batch holds both
    // texts.
    model::ProjectTemplate sunk{.name = crypto::NewUuid(),
                                .category = "c",
                                .preset_flow_yaml = Text(bytes),
                                .source_project_id = project,
                                .kind = "derived"};
    ASSERT_OK(db_.Create(ctx_, sunk));
    ASSERT_OK(db_.Create(
        ctx_, model::TemplateApplication{.template_id = sunk.id,
                                         .target_project_id = project,
                                         .applied_config = json::Encode({{"o", Text(bytes)}})}));
    // A built-in template is nobody's, whatever it holds.
    ASSERT_OK(db_.Create(ctx_, model::ProjectTemplate{.name = crypto::NewUuid(),
                                                      .category = "c",
                                                      .preset_flow_yaml = Text(bytes),
                                                      .is_builtin = true}));
    // The engine's own rows are no project's; where the project has one, leads stand in for them.
    if (!project.empty()) {
      // Four leads match the four engine rows written below for no project: connector, connector
      // version, audit log and skill.
      for (int i = 0; i < 4; ++i) {
        ASSERT_OK(db_.Create(ctx_, model::LeadInfo{.project_id = project, .notes = Text(bytes)}));
      }
      // Going on from here would write the engine's rows during a project's batch as well. Those
      // rows carry no charge, so a batch of 20'000 for project 7 would add four such texts, 80'000
      // bytes, to the count of no project.
      return;
    }
    const std::string connector = crypto::NewUuid();
    ASSERT_OK(db_.Create(ctx_, model::Connector{.connector_id = connector,
                                                .version = 1,
                                                .name = "c",
                                                .type = "email",
                                                .description = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::ConnectorVersion{
                                   .connector_id = connector, .version = 1, .note = Text(bytes)}));
    ASSERT_OK(db_.Create(
        ctx_, model::ConnectorAuditLog{
                  .connector_id = connector, .action = "send", .raw_request = Text(bytes)}));
    ASSERT_OK(db_.Create(
        ctx_, model::Skill{
                  .skill_id = crypto::NewUuid(), .version = 1, .name = "s", .notes = Text(bytes)}));
  }

  // Writes five counted texts. The plan is created before the milestone, which takes its id but
  // also carries the project itself.
  void KeepOfTheAimsAndSettings(const std::string& project, size_t bytes) {
    ASSERT_OK(db_.Create(
        ctx_, model::Objective{.project_id = project, .title = "o", .description = Text(bytes)}));
    model::StrategyPlan plan{.project_id = project, .vision = Text(bytes)};
    ASSERT_OK(db_.Create(ctx_, plan));
    ASSERT_OK(db_.Create(ctx_, model::Milestone{.project_id = project,
                                                .strategy_id = plan.id,
                                                .name = "m",
                                                .description = Text(bytes)}));
    // The scope is a JSON object, and {"note":""} alone takes 11 characters when written without
    // spaces. Taking 12 off the text keeps the whole value from exceeding `bytes`: for 20'000 the
    // text has 19'988 digits. The subtraction is unsigned, so `bytes` must be at least 12; the
    // smallest batch here uses 1'000.
    ASSERT_OK(db_.Create(
        ctx_, model::PermissionLease{.project_id = project,
                                     .action = "a",
                                     .scope = Json{{"note", Text(bytes - 12)}}.Encode()}));
    // A notification numbers its project, as a card does.
    if (const auto number = ParseUint(project)) {
      ASSERT_OK(db_.Create(
          ctx_, model::Notification{.project_id = *number, .title = "n", .content = Text(bytes)}));
    } else {
      ASSERT_OK(db_.Create(ctx_, model::LeadInfo{.project_id = project, .notes = Text(bytes)}));
    }
  }

  // Writes five counted texts: an agent and a flow instance for any project, then three leads or
  // the engine's three definitions. Unlike the role in the helper above, this agent holds the long
  // text in its own row.
  void KeepOfTheAgentsAndFlows(const std::string& project, size_t bytes) {
    ASSERT_OK(db_.Create(ctx_, model::Agent{.agent_id = crypto::NewUuid(),
                                            .project_id = project,
                                            .name = crypto::NewUuid(),
                                            .role = "r",
                                            .owner_id = "u",
                                            .human_red_line = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::FlowInstance{.instance_id = crypto::NewUuid(),
                                                   .flow_id = "f",
                                                   .project_id = project,
                                                   .context = Json{{"k", Text(bytes)}}.Encode()}));
    // The role library and the flows' definitions are the engine's, as connectors are.
    if (!project.empty()) {
      // Three leads match the flow definition, the role template and the role template version
      // written below for no project.
      for (int i = 0; i < 3; ++i) {
        ASSERT_OK(db_.Create(ctx_, model::LeadInfo{.project_id = project, .notes = Text(bytes)}));
      }
      return;
    }
    ASSERT_OK(db_.Create(
        ctx_, model::FlowDefinition{
                  .flow_id = crypto::NewUuid(), .name = "f", .yaml_content = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::RoleTemplateRecord{.category = "c",
                                                         .role_key = crypto::NewUuid(),
                                                         .role_name = "r",
                                                         .role_description = Text(bytes)}));
    ASSERT_OK(db_.Create(ctx_, model::RoleTemplateVersion{.role_key = "r",
                                                          .version = 1,
                                                          .role_name = "r",
                                                          .responsibility_boundary = Text(bytes)}));
  }

  // Sums the stored rows afresh on each call, so rows written between two calls show in the
  // second. The tests use it as the measure for Of, which returns the kept figure instead.
  uint64_t Counted(const std::string& project) { return MUST(rows_.Counted(ctx_, project)); }
  template <db::Record R>
  R Created(R record) {
    // Takes the record by value and returns that same copy after Create, so the caller can build a
    // row in one expression and still read its fields, such as the task_id that messages refer to.
    MUST(db_.Create(ctx_, record));
    return record;
  }

  // Built after the base class, whose db_ it needs. It is const, yet the tests call Add, Reserve,
  // Settle, Recount and Forget on it: those change only the kept counts, which are not part of its
  // const interface.
  const KeptRows rows_{db_};
};

// The kinds of row of KeepOfEachKind, and what the small columns beside the texts of them all hold
// at the most.
constexpr uint64_t kKinds = 49;
// An allowance of 200 bytes per kind, 9'800 for a batch. It also covers the small rows that only
// serve as parents, such as the conversation and the role.
constexpr uint64_t kBesides = kKinds * 200;

// The three batches have different sizes so that a row counted to the wrong project shows up.
// Project 7 must lie between 980'000 and 989'800, project 8 between 196'000 and 205'800, and no
// project between 98'000 and 107'800. One text of 20'000 is more than the whole allowance, so for
// project 7 the small columns cannot make up for a missed kind.
TEST_F(KeptRowsTest, CountsTheTextsOfEachProjectsRowsAndOnlyItsOwn) {
  KeepOfEachKind("7", 20'000);
  KeepOfEachKind("8", 4'000);
  KeepOfEachKind("", 2'000);
  EXPECT_GE(Counted("7"), kKinds * 20'000);
  EXPECT_LE(Counted("7"), kKinds * 20'000 + kBesides);
  EXPECT_GE(Counted("8"), kKinds * 4'000);
  EXPECT_LE(Counted("8"), kKinds * 4'000 + kBesides);
  EXPECT_GE(Counted(""), kKinds * 2'000);
  EXPECT_LE(Counted(""), kKinds * 2'000 + kBesides);
  // A project without rows counts as zero and is not an error. This has to be checked before the
  // settings below are written for the same project.
  EXPECT_EQ(Counted("9"), 0);

  // A project has one row of settings and one of its reports' settings, whose texts count.
  ASSERT_OK(db_.Create(
      ctx_, model::ProjectConfig{
                .project_id = "9", .terminate_goal = Text(4'000), .project_prompt = Text(20'000)}));
  ASSERT_OK(db_.Create(ctx_, model::ReportConfig{.project_id = "9",
                                                 .recipients = Json::Array({Text(6'000)}).Encode(),
                                                 .push_channels = "[]"}));
  // The sum is 4'000 for the goal, 20'000 for the prompt and 6'000 for the recipients. Two columns
  // of one settings row are filled to show that both count.
  EXPECT_GE(Counted("9"), 30'000);
  EXPECT_LE(Counted("9"), 30'000 + kBesides);
}

TEST_F(KeptRowsTest, CountsWhatIsNoProjectsToTheProjectItWasChargedTo) {
  // Gives project 7 rows of its own first, so that the charged rows must be added to them and not
  // replace them. Both figures are taken here, and the checks below look at the difference.
  KeepOfEachKind("7", 1'000);
  const uint64_t seven = Counted("7");
  const uint64_t none = Counted("");
  // What the engine keeps for no project, written for project 7: each table that holds it.
  const std::string connector = crypto::NewUuid();
  ASSERT_OK(db_.Create(ctx_, model::Connector{.charged_project_id = "7",
                                              .connector_id = connector,
                                              .version = 1,
                                              .name = "c",
                                              .type = "email",
                                              .description = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::ConnectorVersion{.charged_project_id = "7",
                                                     .connector_id = connector,
                                                     .version = 1,
                                                     .note = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::ConnectorAuditLog{.charged_project_id = "7",
                                                      .connector_id = connector,
                                                      .action = "send",
                                                      .raw_request = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::Skill{.charged_project_id = "7",
                                          .skill_id = crypto::NewUuid(),
                                          .version = 1,
                                          .name = "s",
                                          .notes = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::FlowDefinition{.charged_project_id = "7",
                                                   .flow_id = crypto::NewUuid(),
                                                   .name = "f",
                                                   .yaml_content = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::RoleTemplateRecord{.charged_project_id = "7",
                                                       .category = "c",
                                                       .role_key = crypto::NewUuid(),
                                                       .role_name = "r",
                                                       .role_description = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::RoleTemplateVersion{.charged_project_id = "7",
                                                        .role_key = "r",
                                                        .version = 1,
                                                        .role_name = "r",
                                                        .responsibility_boundary = Text(10'000)}));
  // An offline task's texts with its feedback and a message of its thread, and of an approval
  // request or a compliance hold the comment of its decision alone.
  const model::OfflineTask task =
      Created(model::OfflineTask{.charged_project_id = "7",
                                 .task_id = crypto::NewUuid(),
                                 .title = "t",
                                 .description = Text(4'000),
                                 .feedback = Text(2'000),
                                 .feedback_project_id = "7",
                                 .thread_context = "[\"" + Text(2'000) + "\"]"});
  // Completes the tenth part of the sum: 4'000 of description, 2'000 of feedback, 2'000 of thread
  // context and this message of 2'000 make 10'000. Maker, closer and writer are all project 7
  // here; the next test sets them apart.
  ASSERT_OK(db_.Create(ctx_, model::OfflineTaskMessage{.charged_project_id = "7",
                                                       .task_id = task.task_id,
                                                       .role = "user",
                                                       .content = Text(2'000)}));
  // The description of 50'000 is there to be left out. If it were counted, the total would pass
  // the upper bound, which leaves only 2'000 for all the small columns. The content of the
  // compliance log below serves the same purpose.
  ASSERT_OK(db_.Create(ctx_, model::ApprovalRequest{.charged_project_id = "7",
                                                    .request_id = crypto::NewUuid(),
                                                    .title = "t",
                                                    .description = Text(50'000),
                                                    .review_comment = Text(10'000)}));
  ASSERT_OK(db_.Create(ctx_, model::ComplianceLog{.charged_project_id = "7",
                                                  .log_id = crypto::NewUuid(),
                                                  .content = Text(50'000),
                                                  .review_comment = Text(10'000)}));
  // Seven engine rows, the offline task with its message, the approval request and the compliance
  // log give ten times 10'000, so project 7 must grow by 100'000 to 102'000.
  EXPECT_GE(Counted("7"), seven + 10 * 10'000);
  EXPECT_LE(Counted("7"), seven + 10 * 10'000 + 10 * 200);
  // Exact, since a charged row must leave the count of no project entirely. Counting it in both
  // places would satisfy the range above but fail here.
  EXPECT_EQ(Counted(""), none);
  EXPECT_EQ(Counted("8"), 0);
}

// An offline task that projects share: its own texts count to the project that made it, its
// feedback to the one that closed it, and each message of its thread to the one that wrote it. A
// task closed before the closer was kept apart counts its feedback with the rest of its row.
TEST_F(KeptRowsTest, CountsAnOfflineTaskToItsMakerItsFeedbackToItsCloserAndEachMessageToItsWriter) {
  // Created by project 7 and closed by project 8, so one row is split: the description goes to 7
  // and the feedback to 8.
  const model::OfflineTask task = Created(model::OfflineTask{.charged_project_id = "7",
                                                             .task_id = "ot_1",
                                                             .title = "t",
                                                             .description = Text(20'000),
                                                             .feedback = Text(6'000),
                                                             .feedback_project_id = "8",
                                                             .thread_context = "[]"});
  const std::vector<std::pair<std::string, size_t>> thread = {
      {"8", 4'000}, {"9", 10'000}, {"8", 2'000}};
  // Project 8 writes twice, with project 9 in between, so the messages must be summed by writer.
  // Project 7 made the task but wrote no message, and none of these may count to it.
  for (const auto& [writer, bytes] : thread) {
    ASSERT_OK(db_.Create(ctx_, model::OfflineTaskMessage{.charged_project_id = writer,
                                                         .task_id = task.task_id,
                                                         .role = "user",
                                                         .content = Text(bytes),
                                                         .timestamp = "2026-01-02T03:04:05Z"}));
  }
  // Allows 200 bytes above the sum however many rows went into it. The project is printed on
  // failure, because one helper serves several projects.
  const auto near = [&](const std::string& project, uint64_t bytes) {
    EXPECT_GE(Counted(project), bytes) << project;
    EXPECT_LE(Counted(project), bytes + 200) << project;
  };
  near("7", 20'000);
  // The feedback it gave as closer and its two messages: 12'000 in all, with 12'200 as the upper
  // bound.
  near("8", 6'000 + 4'000 + 2'000);
  near("9", 10'000);

  Created(model::OfflineTask{
      .charged_project_id = "9", .task_id = "ot_2", .title = "t", .feedback = Text(8'000)});
  // Puts a null into the column after creation, which is how a task without a recorded closer
  // looks. The rule being tested turns on that null.
  ASSERT_OK(db_.From<model::OfflineTask>(ctx_)
                .Where("task_id = 'ot_2'")
                .UpdateUnstamped({{"feedback_project_id", std::nullopt}}));
  // With no closer on record, the 8'000 of feedback falls to the maker, project 9, on top of its
  // message of 10'000 on the first task.
  near("9", 10'000 + 8'000);
}

// Feedback on an optimisation report counts to the project of the report's target: an agent's
// project, a skill's charged one, and no project's for the engine's own reports.
TEST_F(KeptRowsTest, CountsAReportsFeedbackToTheProjectOfItsTarget) {
  // The agent and the skill exist only to be targets. The agent leads to project 7 by its
  // project_id, the skill to project 8 by its charge, since a skill has no project of its own.
  ASSERT_OK(db_.Create(
      ctx_, model::Agent{
                .agent_id = "ag-7", .project_id = "7", .name = "a", .role = "r", .owner_id = "u"}));
  ASSERT_OK(db_.Create(
      ctx_,
      model::Skill{.charged_project_id = "8", .skill_id = "sk-8", .version = 1, .name = "s"}));
  // Taken after the two targets are stored, so their own small columns are already in the figures
  // and do not use up the 200 bytes allowed below.
  const uint64_t seven = Counted("7");
  const uint64_t eight = Counted("8");
  const uint64_t none = Counted("");
  const std::vector<std::tuple<std::string, std::string, size_t>> reports = {
      {"agent", "ag-7", 6'000}, {"skill", "sk-8", 4'000}, {"global", "", 2'000}};
  // Each report also has a summary of 50'000, which must not be counted: it alone would exceed the
  // allowance of 200. The report names no project itself, so type and target together must lead to
  // one.
  for (const auto& [type, target, bytes] : reports) {
    ASSERT_OK(db_.Create(ctx_, model::OptimizationReport{.report_id = crypto::NewUuid(),
                                                         .level = "deep",
                                                         .trigger_type = "manual",
                                                         .target_type = type,
                                                         .target_id = target,
                                                         .summary = Text(50'000),
                                                         .feedback = Text(bytes)}));
  }
  const auto near = [&](const std::string& project, uint64_t bytes) {
    EXPECT_GE(Counted(project), bytes) << project;
    EXPECT_LE(Counted(project), bytes + 200) << project;
  };
  near("7", seven + 6'000);
  near("8", eight + 4'000);
  // The global report has an empty target. Its feedback must still be counted, to no project, and
  // must not be dropped for want of a match.
  near("", none + 2'000);
}

// A setting kept for a numbered project is that project's; one of the engine's (numbered 0, the
// optimiser's) is no project's.
TEST_F(KeptRowsTest, CountsASettingToItsNumberedProjectAndTheEnginesToNone) {
  // The setting stores its project as the number 7, while the count is asked for the string "7";
  // the two have to meet.
  const uint64_t seven = Counted("7");
  const uint64_t none = Counted("");
  ASSERT_OK(
      db_.Create(ctx_, model::LocalSetting{.project_id = 7, .key = "k", .value = Text(6'000)}));
  ASSERT_OK(
      db_.Create(ctx_, model::LocalSetting{.key = "agent_optimization", .value = Text(4'000)}));
  // Either setting counted to the wrong side would fail: project 7 may grow by at most 6'200 and
  // no project by at most 4'200.
  EXPECT_GE(Counted("7"), seven + 6'000);
  EXPECT_LE(Counted("7"), seven + 6'000 + 200);
  EXPECT_GE(Counted(""), none + 4'000);
  EXPECT_LE(Counted(""), none + 4'000 + 200);
}

// A company's knowledge and conversations outside any project: each row counts to the project that
// it was charged to, and uncharged ones stay no project's.
TEST_F(KeptRowsTest, CountsCompanyKnowledgeAndConversationsOfNoProjectToTheProjectCharged) {
  // Project 7 gets knowledge and conversation rows of its own before the company's are charged to
  // it, so both ways of owning a row are present in the same tables.
  KeepOfEachKind("7", 1'000);
  const uint64_t seven = Counted("7");
  const uint64_t none = Counted("");
  const auto chunk = [&](const std::string& charged, size_t bytes) {
    ASSERT_OK(db_.Create(ctx_, model::KnowledgeChunk{.charged_project_id = charged,
                                                     .chunk_id = crypto::NewUuid(),
                                                     .kb_id = "company",
                                                     .company_id = "1",
                                                     .doc_id = crypto::NewUuid(),
                                                     .content = Text(bytes)}));
  };
  chunk("7", 10'000);
  chunk("", 4'000);
  // The company's base and its document, made from project 7's request.
  ASSERT_OK(db_.Create(ctx_, model::KnowledgeBase{.charged_project_id = "7",
                                                  .kb_id = "company",
                                                  .name = "c",
                                                  .description = Text(5'000),
                                                  .kb_type = "company",
                                                  .company_id = "1"}));
  // Spreads its 5'000 bytes over three columns, 200 + 400 + 4'400, so that leaving out the file
  // name or the path would bring the total below the lower bound unless other columns made up for
  // it.
  ASSERT_OK(db_.Create(ctx_, model::KnowledgeDocument{.charged_project_id = "7",
                                                      .doc_id = crypto::NewUuid(),
                                                      .kb_id = "company",
                                                      .company_id = "1",
                                                      .file_name = Text(200),
                                                      .file_path = Text(400),
                                                      .error_message = Text(4'400)}));
  // Has a charge and a summary but no project. The messages below all hang on this conversation,
  // yet each carries its own charge.
  model::Conversation shared{.charged_project_id = "7", .summary = Text(2'000)};
  ASSERT_OK(db_.Create(ctx_, shared));
  const auto message = [&](const std::string& charged, size_t bytes) {
    ASSERT_OK(db_.Create(ctx_, model::ChatMessage{.charged_project_id = charged,
                                                  .conversation_id = shared.id,
                                                  .role = "user",
                                                  .content = Text(bytes)}));
  };
  // One conversation, three outcomes: 10'000 to project 7, 6'000 to project 8 and 4'000 to no
  // project. The uncharged message must not inherit the conversation's charge to project 7.
  message("7", 10'000);
  message("8", 6'000);
  message("", 4'000);
  ASSERT_OK(db_.Create(ctx_, model::ChatAttachment{.charged_project_id = "7",
                                                   .conversation_id = shared.id,
                                                   .filename = "a.txt",
                                                   .parsed_text = Text(10'000)}));
  // A charge on a project's own conversation changes nothing of where it counts.
  model::Conversation own{.project_id = "9"};
  ASSERT_OK(db_.Create(ctx_, own));
  // The conversation belongs to project 9, and that outweighs the charge to project 8 on the
  // message. A charge decides only where there is no project.
  ASSERT_OK(db_.Create(ctx_, model::ChatMessage{.charged_project_id = "8",
                                                .conversation_id = own.id,
                                                .role = "user",
                                                .content = Text(3'000)}));
  // So does one on a project's own base.
  ASSERT_OK(db_.Create(ctx_, model::KnowledgeBase{.charged_project_id = "8",
                                                  .kb_id = "own",
                                                  .name = "o",
                                                  .description = Text(2'000),
                                                  .kb_type = "project",
                                                  .company_id = "1",
                                                  .project_id = "9"}));

  // Adds up the chunk 10'000, the base 5'000, the document 5'000, the summary 2'000, the message
  // 10'000 and the attachment 10'000.
  EXPECT_GE(Counted("7"), seven + 42'000);
  EXPECT_LE(Counted("7"), seven + 42'000 + 7 * 200);
  // Only its message in the shared conversation. Had the two charges on project 9's rows counted
  // here, the figure would be at least 11'000.
  EXPECT_GE(Counted("8"), 6'000);
  EXPECT_LE(Counted("8"), 6'000 + 200);
  EXPECT_GE(Counted("9"), 5'000);
  EXPECT_LE(Counted("9"), 5'000 + 2 * 200);
  // The uncharged chunk and the uncharged message, 4'000 each.
  EXPECT_GE(Counted(""), none + 8'000);
  EXPECT_LE(Counted(""), none + 8'000 + 2 * 200);
}

TEST_F(KeptRowsTest, KeepsTheCountFromItsFirstTakingOnUntilItIsTakenAnew) {
  KeepOfEachKind("7", 20'000);
  // The first call takes the count from the rows and keeps it; the later calls in this test show
  // what moves it.
  const uint64_t first = MUST(rows_.Of(ctx_, "7"));
  EXPECT_EQ(first, Counted("7"));

  // Written beside the count, as no weighed write is: the count holds what it was told.
  KeepOfEachKind("7", 20'000);
  // The second batch holds at least 980'000 bytes, but the kept count moves by just the 3'000 it
  // is told of. Code that writes rows must therefore report them, or the figure stays behind until
  // a recount.
  rows_.Add("7", 3'000);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), first + 3'000);

  // A deleted row still holds its bytes; one removed for good holds none.
  ASSERT_OK(db_.From<Event>(ctx_).Where("project_id = ?", "7").Delete());
  ASSERT_OK(rows_.Recount(ctx_, "7"));
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), Counted("7"));
  EXPECT_GE(Counted("7"), 2 * kKinds * 20'000);
  // Unscoped reaches the rows already marked and removes them. Both events go, one from each
  // batch, which leaves 2 * 48 texts: at most 1'920'000 plus 19'600, or 1'939'600. That is below
  // the earlier 1'960'000, so events still counted would be noticed.
  ASSERT_OK(db_.From<Event>(ctx_).Unscoped().Where("project_id = ?", "7").Delete());
  ASSERT_OK(rows_.Recount(ctx_, "7"));
  EXPECT_LE(MUST(rows_.Of(ctx_, "7")), 2 * (kKinds - 1) * 20'000 + 2 * kBesides);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), Counted("7"));
}

// Bytes held for a write yet to come outlast a count taken meanwhile, which cannot have seen them.
TEST_F(KeptRowsTest, HoldsWhatIsReservedAcrossACountUntilItIsSettled) {
  KeepOfEachKind("7", 1'000);
  const uint64_t first = MUST(rows_.Of(ctx_, "7"));
  rows_.Reserve("7", 5'000);
  // The recount finds no new row, yet the 5'000 must stay on top of it. If a recount cleared
  // reservations, a write still under way would go missing from the figure.
  ASSERT_OK(rows_.Recount(ctx_, "7"));
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), first + 5'000);
  // With false the write did not happen, and the reserved bytes are given back in full. The amount
  // settled matches the amount reserved.
  rows_.Settle("7", 5'000, false);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), first);

  // Settled as written, they are as added: a count taken later finds the row, or here none.
  rows_.Reserve("7", 3'000);
  rows_.Settle("7", 3'000, true);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), first + 3'000);
  // No row was written for the settled 3'000, so counting the rows again drops them. Once settled,
  // bytes last only as long as the rows bear them out.
  ASSERT_OK(rows_.Recount(ctx_, "7"));
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), first);
}

// Rows replaced whole, as a restored database replaces them, are counted anew for every project.
TEST_F(KeptRowsTest, CountsEveryProjectAnewOnceTheRowsWereReplacedWhole) {
  // Takes kept counts for a named project and for the empty one, since Forget must clear both. The
  // larger batches that follow go in without being reported and stand for the replaced rows.
  KeepOfEachKind("7", 4'000);
  KeepOfEachKind("", 2'000);
  const uint64_t seven = MUST(rows_.Of(ctx_, "7"));
  const uint64_t none = MUST(rows_.Of(ctx_, ""));
  KeepOfEachKind("7", 20'000);
  KeepOfEachKind("", 10'000);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), seven);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "")), none);

  // Takes no project and reads nothing by itself in this test: the next Of for each project is
  // what counts its rows again.
  rows_.Forget();
  EXPECT_EQ(MUST(rows_.Of(ctx_, "7")), Counted("7"));
  // The lower bounds prove that the new rows were really read: at least 980'000 more for project 7
  // and 490'000 more for no project. Matching Counted alone would not show how far the figures
  // moved.
  EXPECT_GE(MUST(rows_.Of(ctx_, "7")), seven + kKinds * 20'000);
  EXPECT_EQ(MUST(rows_.Of(ctx_, "")), Counted(""));
  EXPECT_GE(MUST(rows_.Of(ctx_, "")), none + kKinds * 10'000);
}

}  // namespace
}  // namespace loom::corvane::repository
