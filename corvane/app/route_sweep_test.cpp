/*
 * Sweeps the project routes below "/api/v1/" of a running engine in two ways. One test sends
 * another project's ids and checks that its secret text is never answered and its rows stay the
 * same; the other sends hostile input and accepts only refusals or what kTolerated lists with a
 * reason. Tables, columns and routes are read from the database and the router, so new ones join
 * the sweep without being named here.
 */
#include "testing/route_sweep/route_sweep.h"

#include <gmock/gmock.h>

#include "base/core/text.h"
#include "corvane/app/wiring/human_approvals.h"
#include "corvane/app/wiring/knowledge.h"
#include "corvane/app/wiring/task_queue.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::app {
namespace {

using ::testing::HasSubstr, ::testing::Not;

// The other project has one row in every table. Its ids are these, and its other texts the secret.
constexpr auto kTheirKey = "theirs";
// Integer ids get this number and other ids get kTheirKey. The sweep tries both in each path,
// since a route may look its record up by either kind.
constexpr int64_t kTheirNumber = 900001;
constexpr auto kSecret = "s3cr3t";

// Where the routes' rules let them take hostile input, or give the answer to it; everything else
// must be refused.
constexpr test::Tolerance kTolerated[] = {
    {"GET .*", ".* query",
     "A read takes its query as filters and paging: a page, size or count that is no number or out "
     "of range falls back to its default, and a filter that matches nothing finds nothing."},
    {"(POST|PUT) /api/v1/("
     "agent-org/(performance|role-templates|skills)|agent/tasks|chat/conversations(/:id)?|events|"
     "features/suggest|flow/offline-tasks|optimization/reports/:report_id/feedback|research/tasks|"
     "shares|projects/:id/autoops/(objectives|roles|permission-leases))",
     "(NUL|dotdot|broken-UTF-8) body",
     "Their texts are free-form: NUL and broken UTF-8 are repaired on the way in and \"../\" is "
     "only text. Their numbers fit 64 bits, and a lease's ceiling that is not positive becomes "
     "200."},
    {"(POST|PUT) /api/v1/(backup/config|ledger/(budget|amoeba/prices)|resource/budget|"
     "optimization/settings|features/(init|:key))",
     "(wrong-type|NUL|dotdot|broken-UTF-8) body",
     "Settings that are kept and shown: members of other names are ignored, every member of their "
     "own is optional, and a negative budget is ignored or kept as it is."},
    {"POST /api/v1/(chat/conversations/:id/stream|ledger/ai/(html|sql)/generate)",
     "(NUL|dotdot|broken-UTF-8) body",
     "An event stream: once it has begun, a failure comes as an error event."},
    {"(POST|PUT|DELETE) /api/v1/("
     "projects/:id/(autoops/(analyze|audit|audit/redteam|resume|review|stop|terminate|"
     "permission-leases/:lid/revoke)|org/capabilities)|"
     "ledger/(alerts/:alert_id/resolve|amoeba/aggregate|cockpit/alerts/:alertId/resolve|"
     "cockpit/evaluate)|templates/:id/increment-usage|notifications/(:id|:id/read|read-all)|"
     "backup/:id|chat/conversations/:id|kb/bases/:kb_id|ledger/cards/:card_id)",
     ".* (query|body)", "They read no body and no query."},
    {"(DELETE|PUT) /api/v1/(kb/bases/:kb_id|notifications/:id(/read)?)",
     "(huge|beyond|top|past|long|negative|broken|dots) id",
     "Deleting or marking what is not there changes nothing and is no error."},
    {"GET /api/v1/(agent-org/roles/:key/versions|connectors/:connector_id/versions|"
     "optimization/stats/:agent_id|trust/profiles/:agentId)",
     "(huge|beyond|top|past|long|negative|broken|dots) id",
     "An agent, role or connector without records has an empty history, zero statistics or a new "
     "draft profile."},
    // The answers below are failures that the routes' rules give for these inputs: code 5000,
    // whose status is 500, is what their callers are told to expect.
    {"(POST|PUT) /api/v1/(chat/conversations(/:id(/stream|/tools/execute)?)?|llm/tools/execute)",
     "(empty|list|cut-off|deep|wrong-type) body|.* query|(huge|beyond|top) id",
     "A body that does not bind is answered with code 5000 and the binding's sentence; a request "
     "without a body is such a body.",
     500},
    {"POST /api/v1/(chat/conversations/:id|llm)/tools/execute", "(NUL|dotdot|broken-UTF-8) body",
     "The list of tool calls is required, so a body without it does not bind: code 5000.", 500},
    {"(GET|POST) /api/v1/(optimization/(reports/:report_id|stats/skills/:skill_id)|"
     "agent-runs/:run_id/stop)",
     ".* (query|body)|(huge|beyond|top|past|long|negative|broken|dots) id",
     "What they read or act on is not there (a report, the agents of a skill, a run executing in "
     "this process), and they answer that as the engine's failure, code 5000 with its text.",
     500},
    {"POST /api/v1/connectors/audit/:audit_id/reject", "(huge|beyond|top) id|.* (query|body)",
     "An audit row that is missing or no longer pending cannot be rejected: code 5000.", 500},
    {"DELETE /api/v1/webhooks/:id", "(past|long|negative|broken|dots) id",
     "An id that is no number, or none that 64 bits hold, is the route's failure to read it: code "
     "5000 with its text.",
     500},
    {"POST /api/v1/(backup/run|optimization/regular/check|connectors/execute)",
     "(NUL|dotdot|broken-UTF-8) body",
     "A backup kind, optimisation target type or connector that the engine does not know is the "
     "engine's failure: code 5000 with its text.",
     500},
    {"POST /api/v1/agent-configs/import", "broken-UTF-8 body",
     "A file inside the project's folder that the engine cannot read is its failure: code 5000 "
     "with its text.",
     500},
    {"POST /api/v1/(backup/(:id/restore|verify/:id)|projects/:id/autoops/change-log/:cid/rollback)",
     ".* (query|body)",
     "Backup 1 failed, so it has no file to verify and cannot be restored, and change 1 is of a "
     "kind that cannot be rolled back: the engine's failures, code 5000.",
     500},
    {"POST /api/v1/projects/:id/org/stage/sense", ".*",
     "A stage is only written into the project's configuration row, which a project gets when "
     "the platform attaches it; this one was never attached, and the missing row is code 5000.",
     500},
    {.routes = "POST /api/v1/(llm/(chat|stream)|agent/decompose|optimization/deep/trigger|"
               "flow/definitions/generate|projects/:id/autoops/tasks/:tid/(plan|modify)/.*)",
     .inputs = ".*",
     .reason = "They need a model, which this engine is not given.",
     .unavailable = 500},
};

// Holds the engine and the steps that fill and read the other project's rows. What it inserts is
// worked out from the schema, not from the model types.
class RouteSweep : public ::testing::Test {
 protected:
  // A table belongs to the sweep when it has a `project_id` column. The grants table has one too
  // but is left out, so it gets no inserted row and is not compared.
  std::vector<std::string> ProjectTables() const {
    return MUST(engine.db.Scan<std::string>(
        engine.ctx,
        "SELECT table_name::text FROM information_schema.columns WHERE table_schema = 'public' "
        "AND column_name = 'project_id' AND table_name <> 'instance_project_grants' ORDER BY 1"));
  }

  // Works in two steps: the database first composes an INSERT statement from the table's columns,
  // then that statement is run. The first matching CASE branch decides, so `project_id` must stay
  // ahead of the id patterns, which it matches too. For the columns project_id, a bigint `id`, a
  // text `agent_id` and a varchar(20) `title`, the values are the other project's id, '900001',
  // 'theirs' and 's3cr3t'. The arguments fill the question marks by position.
  void InsertTheirRow(const std::string& table) const {
    const std::string insert = MUST(engine.db.ScanOne<std::string>(
        engine.ctx, R"(
        SELECT format('INSERT INTO %I (%s) VALUES (%s)', table_name,
                      string_agg(quote_ident(column_name), ','), string_agg(quote_literal(v), ','))
        FROM (SELECT table_name, column_name, CASE
                WHEN column_name = 'project_id' THEN ?
                WHEN column_name ~ '(^|_)id$' AND data_type ~ 'int' THEN ?
                WHEN column_name ~ '(^|_)u?id$' THEN ?
                WHEN column_default IS NOT NULL OR column_name = 'deleted_at' THEN NULL
                WHEN data_type ~ 'text|char' THEN left(?, coalesce(character_maximum_length, 99))
                WHEN data_type ~ 'time|date' THEN now()::text
                WHEN data_type ~ 'int|numeric|bool|double' THEN '1' END AS v
              FROM information_schema.columns WHERE table_schema = 'public' AND table_name = ?) c
        WHERE v IS NOT NULL GROUP BY table_name)",
        test::kOtherProjectID, std::to_string(kTheirNumber), kTheirKey, kSecret, table));
    // A column whose value came out as NULL is not in the statement. That leaves defaults to the
    // database and keeps `deleted_at` unset, so the row does not count as deleted. A required
    // column of a type without a branch would make this insert fail; it needs a branch of its own.
    // All values are quoted text, which PostgreSQL converts to the column's type.
    MUST(engine.db.Exec(engine.ctx, insert));
  }

  // Gives each of the other project's rows as one text, the table's name followed by all its
  // columns, so a change in any column, a deletion and an added row all show in a comparison. The
  // cast of `project_id` serves tables that keep it as a number as well as those that keep it as
  // text. Sorting makes two calls comparable.
  std::vector<std::string> TheirRows() const {
    std::vector<std::string> selects;
    for (const std::string& table : tables) {
      selects.push_back(
          fmt::format("SELECT '{0} ' || t::text FROM {0} t WHERE project_id::text = '{1}'", table,
                      test::kOtherProjectID));
    }
    return MUST(
        engine.db.Scan<std::string>(engine.ctx, Join(selects, " UNION ALL ") + " ORDER BY 1"));
  }

  // Without those by which the platform administers the host itself.
  std::vector<test::Route> ProjectRoutes() const {
    auto routes = test::RoutesBelow(engine.router(), "/api/v1/");
    std::erase_if(routes, [](const test::Route& route) {
      return route.pattern.starts_with("/api/v1/instance/");
    });
    return routes;
  }

  test::TestEngine engine{test::TestEngine::AsHost};
  // Must be declared after `engine`: members are initialised in order of declaration, and
  // ProjectTables reads the engine's database.
  const std::vector<std::string> tables = ProjectTables();
};

TEST_F(RouteSweep, NoRouteShowsOrChangesAnotherProjectsRecords) {
  // These loops act on their own, and a change made by one would be blamed on the route being
  // swept at that moment. They are stopped before the rows are inserted, so they never see them.
  engine.Get<wiring::TaskQueue>().engine.Stop();        // It would take up their task.
  engine.Get<wiring::HumanApprovals>().manager.Stop();  // It would escalate their overdue node.
  // Its first pass, which may come only now, would count their knowledge base's documents anew.
  engine.Get<wiring::Knowledge>().maintenance.Stop();
  for (const std::string& table : tables) InsertTheirRow(table);
  // One body serves all routes: it has a member for each column name, so a route finds the fields
  // that it reads under those names. Names of ids point at the other project's rows, as `agent_id`
  // does with "theirs", while other members carry "ours" or 1, which would be visible in a row
  // that was overwritten.
  const Json body = test::BodyOfEveryColumn(
      engine.db, [](const std::string& name) { return name.ends_with("_id") ? kTheirKey : "ours"; },
      [](const std::string& name) { return name.ends_with("id") ? kTheirNumber : 1; });

  // Signed and with admin rights, so that a missing signature or role is not what keeps the
  // records hidden.
  const test::ApiClient ours = engine.signed_root({.admin = true});
  auto before = TheirRows();
  for (const test::Route& route : ProjectRoutes()) {
    // Run statistics belong to the engine as a whole.
    if (route.pattern.starts_with("/api/v1/optimization/stats/")) continue;
    // Each route is tried with both projects and both kinds of id, and with the project in the
    // body as text and as a number: 2 x 2 x 2 = 8 requests, or 4 for a GET.
    for (const std::string_view project : {test::kProjectID, test::kOtherProjectID}) {
      for (const std::string& id : {std::string(kTheirKey), std::to_string(kTheirNumber)}) {
        // The query repeats the ids for routes that take them from there; for the other project
        // and the text id it ends in "agent_id=theirs&task_id=theirs".
        const std::string path = fmt::format("{0}?project_id={1}&agent_id={2}&task_id={2}",
                                             route.Path(project, id), project, id);
        for (const Json& named : {Json(project), Json(project == test::kProjectID ? 7 : 8)}) {
          // Sets the project on a copy, so the shared body stays the same for the next request.
          const std::string sent = Json(body).Set("project_id", named).Encode();
          // The status is not checked, because a refusal, an empty list and a success on our own
          // records are all acceptable. Only the secret in the answer is a failure.
          EXPECT_THAT(ours.Send(http::JsonRequest(route.method, path, sent)).body,
                      Not(HasSubstr(kSecret)))
              << route.method << " " << path;
          // The second pass differs only in the body's form of the project id, so a GET is sent
          // once.
          if (route.method == "GET") break;
        }
      }
    }
    // Compared once per route, after all its requests, so that a failure names the route that
    // changed something.
    const auto after = TheirRows();
    EXPECT_THAT(after, ::testing::ContainerEq(before)) << route.Name();
    // Takes the new state as the base, so one change is reported for its own route and not again
    // for those after it.
    before = after;
  }
}

// A new route has to refuse all of these inputs or get an entry in kTolerated that names the
// route, the inputs and the reason. Entries that expect a failure of the engine also give its
// status, 500.
TEST_F(RouteSweep, EveryRouteRefusesHostileInputUnlessItMayTakeIt) {
  const auto answers = test::SendHostileInput(engine.signed_root({.admin = true}), ProjectRoutes(),
                                              engine.db, test::kProjectID);
  test::ExpectRefusals(answers, kTolerated);
  // The engine's folder is passed as a text that the answers must not contain.
  test::ExpectNothingOfTheHost(answers, std::vector<std::string>{engine.dir.path()});
  // After all that input the engine must still be running and answering.
  EXPECT_EQ(engine.anonymous().Get("/health").status, 200);
}

}  // namespace
}  // namespace loom::corvane::app
