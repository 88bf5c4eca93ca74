// The records against PostgreSQL.
#include "corvane/model/tables.h"

#include "base/db/database.h"
#include "base/json/json.h"
#include "corvane/model/agent.h"
#include "corvane/model/amoeba.h"
#include "corvane/model/arbitration.h"
#include "corvane/model/event.h"
#include "corvane/model/knowledge.h"
#include "corvane/model/llm_call_log.h"
#include "corvane/model/meeting.h"
#include "corvane/model/org_stage.h"
#include "corvane/model/project_config.h"
#include "corvane/model/project_template.h"
#include "corvane/model/report.h"
#include "corvane/model/task_queue.h"
#include "corvane/model/webhook_config.h"
#include "testing/basics/assertions.h"
#include "testing/database/database.h"

namespace loom::corvane::model {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Optional;

// GoogleTest builds a new fixture object for each test, so each has its own db_ member. Most tests
// create just the tables they touch, by way of Stored().
class TablesTest : public testing::Test {
 protected:
  // Creates the record's table, inserts `record` and gives the row as it is read back.
  template <db::Record R>
  R Stored(R record) {
    // Tests call Stored() repeatedly for one record type, so synchronising a table that exists
    // already has to succeed and keep its rows.
    EXPECT_OK(db_.SyncSchema(ctx_, {&R::Table()}));
    EXPECT_OK(db_.Create(ctx_, record));
    // The lookup relies on Create() having put the generated id into `record`. That is the
    // by-value parameter, so the caller's own object is left without the id.
    return MUST(db_.From<R>(ctx_).WhereID(record.id).First());
  }

  // True only for a unique violation; a successful insert and any other failure both give false.
  // It does not create the table, so Stored() must have run for the same type first.
  template <db::Record R>
  bool IsRefusedAsDuplicate(R record) {
    const Result<void> created = db_.Create(ctx_, record);
    return !created && created.error().Is(ErrorKind::kUniqueViolation);
  }

  // Reads a value by plain SQL instead of through the record's column mapping, which shows what is
  // really in the column. The queries name no row, so they are meant for a table that holds a
  // single one.
  template <typename T = std::string>
  T Select(std::string_view sql) {
    return MUST(db_.ScanOne<T>(ctx_, sql));
  }

  const Context ctx_ = Context::Background();
  const test::TestDatabase db_;
};

TEST_F(TablesTest, TheWholeSchemaIsCreated) {
  ASSERT_OK(db_.SyncSchema(ctx_, {AllTables().begin(), AllTables().end()}));

  // Counts the tables that have a column of this name and type, since a table cannot have two
  // columns of one name.
  const auto tables_with = [&](std::string_view column, std::string_view type) {
    return MUST(db_.ScanOne<int64_t>(ctx_,
                                     "SELECT COUNT(*) FROM information_schema.columns WHERE "
                                     "table_schema = 'public' AND column_name = ? AND udt_name = ?",
                                     column, type));
  };
  // As many as there are records in AllTables(), so each table has an int8 id.
  EXPECT_EQ(tables_with("id", "int8"), 114);
  EXPECT_EQ(tables_with("deleted_at", "timestamptz"), 66);
  // The column project_id is text in 69 tables and int8 in 15. PostgreSQL does not compare the two
  // types without a cast, so a join between the groups needs one.
  EXPECT_EQ(tables_with("project_id", "varchar"), 69);
  EXPECT_EQ(tables_with("project_id", "int8"), 15);

  // Index names share one namespace, where a clash would silently cost a table its index.
  size_t declared_indexes = 0;
  for (const db::Schema* table : AllTables()) declared_indexes += table->indexes().size();
  // If two tables declared the same index name, one index would be missing here and the count
  // would fall below the declared sum.
  EXPECT_EQ(Select<uint64_t>("SELECT COUNT(*) FROM pg_indexes WHERE indexname LIKE 'idx%'"),
            declared_indexes);
}

TEST_F(TablesTest, ZeroValuesTakeTheColumnDefault) {
  // max_retries is left at 0 and comes back as the default 3, while the given priority 9 wins over
  // the default 5. A record therefore cannot be created with max_retries 0.
  const TaskQueue task = Stored(TaskQueue{.task_id = "t1", .priority = 9});
  EXPECT_EQ(task.max_retries, 3);
  EXPECT_EQ(task.priority, 9);
  EXPECT_EQ(task.status, "pending");
  EXPECT_EQ(task.project_id, "");

  const ProjectConfig project = Stored(ProjectConfig{.project_id = "7"});
  EXPECT_EQ(project.max_exec_sec, 7200);
  EXPECT_EQ(project.budget_warn_pct, 80);
  EXPECT_FALSE(project.auto_ops_enabled);

  EXPECT_EQ(Stored(ProjectTemplate{.name = "shop"}).icon, "📋");
  EXPECT_EQ(Stored(OrgStage{.order = 2}).order, 2);
}

// False is the zero value of a bool, so an insert cannot tell it from a member that was never set
// and applies the default. An update names its columns, so there false is written as given.
TEST_F(TablesTest, OnlyAnUpdateTurnsOffASwitchThatDefaultsToTrue) {
  const ReportConfig config = Stored(ReportConfig{.daily_enabled = false});
  EXPECT_TRUE(config.daily_enabled);

  const auto row = db_.From<ReportConfig>(ctx_).WhereID(config.id);
  ASSERT_OK(row.Update({{"daily_enabled", false}}));
  EXPECT_FALSE(MUST(row.First()).daily_enabled);
}

// Empty text is not valid JSON, so a jsonb column cannot take it as it is. Depending on the
// column, it is replaced by an empty object or list, or stored as NULL.
TEST_F(TablesTest, EmptyJsonColumnsAreFilledOrStoredAsNull) {
  Agent agent = Stored(Agent{.agent_id = "a1", .metadata = "[1]"});
  EXPECT_EQ(agent.capabilities, "{}");
  EXPECT_EQ(agent.permissions, "[]");
  EXPECT_EQ(agent.metadata, "[1]");

  // The replacement applies to a later save as well as to the insert: the cleared text reaches the
  // table as an empty object.
  agent.metadata.clear();
  ASSERT_OK(db_.Save(ctx_, agent));
  EXPECT_EQ(Select("SELECT metadata FROM agents"), "{}");

  // NULL reads back as empty text, so the record alone cannot show which was stored; the SQL query
  // below settles it.
  EXPECT_EQ(Stored(KnowledgeChunk()).metadata, "");
  EXPECT_TRUE(Select<bool>("SELECT metadata IS NULL FROM knowledge_chunks"));
}

// A call without a project gets the reason "undeclared" unless the caller gave another, which is
// kept. With a project there is nothing to explain and the reason stays empty.
TEST_F(TablesTest, AnUnattributedModelCallSaysWhy) {
  EXPECT_EQ(Stored(LLMCallLog()).missing_reason, "undeclared");
  EXPECT_EQ(Stored(LLMCallLog{.missing_reason = "system"}).missing_reason, "system");
  EXPECT_EQ(Stored(LLMCallLog{.project_id = "7"}).missing_reason, "");
}

TEST_F(TablesTest, ADeletedMeetingIsInvisibleButKeepsItsID) {
  Stored(Meeting{.meeting_id = "m1"});
  const auto meeting = db_.From<Meeting>(ctx_).Where("meeting_id = ?", "m1");

  // Delete() gives the number of rows it marked. The second call finds none, because the query
  // already leaves out deleted rows; Unscoped() brings them back into view.
  EXPECT_EQ(MUST(meeting.Delete()), 1);
  EXPECT_EQ(MUST(meeting.Delete()), 0);
  EXPECT_FALSE(MUST(meeting.Exists()));
  EXPECT_TRUE(MUST(meeting.Unscoped().Exists()));
  // The row is still in the table and still counts for the unique index, so the id of a deleted
  // meeting cannot be used again.
  EXPECT_TRUE(IsRefusedAsDuplicate(Meeting{.meeting_id = "m1"}));
}

// The second record shares project and role with the first and differs in the date alone, which is
// enough to be accepted.
TEST_F(TablesTest, ACompositeKeyIsUniqueOnlyAsAWhole) {
  const AmoebaDailyStat day{.project_id = "7", .role_id = "r1", .stat_date = "2026-03-01"};
  Stored(day);
  EXPECT_TRUE(IsRefusedAsDuplicate(day));
  Stored(AmoebaDailyStat{.project_id = "7", .role_id = "r1", .stat_date = "2026-03-02"});
}

TEST_F(TablesTest, EncodedColumnsHoldTheirTextAsAJsonString) {
  // Quotes, a line break and non-ASCII text are what a double encoding would damage if the
  // escaping were wrong at either level.
  const std::string proposals = json::Encode(std::vector{AgentProposal{.proposal = "先\"做\"\n"}});
  const auto stored =
      Stored(ArbitrationCase{.agent_proposals = proposals, .conflict_points = "[]"});
  EXPECT_EQ(stored.agent_proposals, proposals);
  EXPECT_EQ(stored.conflict_points, "[]");
  // The column holds a JSON string whose content is the two characters [], and not a JSON array.
  // SQL that looks into such a column must unwrap the string first.
  EXPECT_EQ(Select("SELECT conflict_points FROM arbitration_cases"), R"("[]")");

  EXPECT_EQ(Stored(Event()).raw_payload, "");
  EXPECT_EQ(Select("SELECT raw_payload FROM events"), R"("")");

  // An array is valid jsonb, so PostgreSQL accepts it, but the column mapping expects a string and
  // reading the row fails.
  ASSERT_OK(db_.Exec(ctx_, "UPDATE events SET raw_payload = '[]'"));
  EXPECT_FALSE(db_.From<Event>(ctx_).First());
}

TEST_F(TablesTest, ListColumnsHoldJsonArrays) {
  // The list was never set, yet it reads back as set and empty, because Value() writes [] for both
  // states.
  EXPECT_THAT(Stored(WebhookConfig()).events.items, Optional(ElementsAre()));
  EXPECT_EQ(Select("SELECT events FROM webhook_configs"), "[]");
  EXPECT_THAT(Stored(WebhookConfig{.events = {std::vector<std::string>{"done"}}}).events.items,
              Optional(ElementsAre("done")));

  // The outer braces belong to EventAgentList and the inner ones to its vector, giving one list of
  // two texts.
  const Event event = Stored(Event{.assigned_agents = {{"a1", "销售"}}});
  EXPECT_THAT(event.assigned_agents.items, ElementsAre("a1", "销售"));
  // PostgreSQL prints jsonb in its own form, with a space after each comma, whatever spacing was
  // written.
  EXPECT_EQ(Select("SELECT assigned_agents FROM events"), R"(["a1", "销售"])");

  // The object passes the jsonb type check and is refused only by EventAgentList::Scan(), as it
  // does not start with a bracket. One damaged column makes the whole row unreadable.
  ASSERT_OK(db_.Exec(ctx_, "UPDATE events SET assigned_agents = '{}'"));
  const Result<Event> damaged = db_.From<Event>(ctx_).First();
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error().text(), HasSubstr("列值不是 JSON 字符串数组"));
}

}  // namespace
}  // namespace loom::corvane::model
