/*
 * Drives the role template routes through a whole test engine, so that each write is judged by
 * what a later read, a restart or the keyword matching makes of it. Saving a version and rolling
 * back to it is the path that ties the tests together: it brings back a deleted template and it
 * refreshes what the role library matches on. The last test compares the answer to a write with
 * the answer to the read that follows, byte for byte.
 */
#include <functional>
#include <string>
#include <vector>

#include "corvane/app/wiring/agent_org.h"
#include "testing/engine/test_engine.h"

namespace loom::corvane::handler {
namespace {

using model::RoleTemplateRecord;
using ::testing::HasSubstr;

// A version saved before the deletion survives both the deletion and the restart, and is the way
// back to the template.
TEST(RoleTemplateApi, ADeletedTemplateStaysAwayUntilItIsRolledBack) {
  test::TestEngine engine;
  const auto rows = engine.Rows<RoleTemplateRecord>();
  // A fresh engine already holds 14 templates, so a start fills the table. That is why the restart
  // below matters: it must not put the deleted one back.
  EXPECT_EQ(MUST(rows.Count()), 14);
  const auto copywriter = rows.Where("role_key = 'copywriter'");
  const uint64_t id = MUST(copywriter.First()).id;
  const std::string path = "/agent-org/roles/copywriter";
  EXPECT_EQ(engine.api().Post(path + "/versions").Ok()["category"], "content");
  engine.api().Delete("/agent-org/role-templates/copywriter").Ok();

  engine.Restart();

  const auto api = engine.api();
  EXPECT_EQ(api.Get(path).Summary(), "404 4000 岗位模板不存在");
  EXPECT_EQ(api.Delete("/agent-org/role-templates/copywriter").code, 4000);
  EXPECT_EQ(api.Get("/agent-org/roles?category=content").Ok()["roles"].size(), 3);
  // While the template is deleted, no live role of this key can supply the category, so the
  // rollback has to name it.
  EXPECT_EQ(api.Post(path + "/rollback", {{"version", 1}}).message, "category is required");
  // Only one version was saved above, so version 2 is unknown.
  EXPECT_EQ(api.Post(path + "/rollback?category=content", {{"version", 2}}).message, "版本不存在");
  api.Post(path + "/rollback?category=content", {{"version", 1}}).Ok();
  // The same id shows that the rollback revived the old row instead of inserting a new one.
  EXPECT_EQ(MUST(copywriter.First()).id, id);
}

TEST(RoleTemplateApi, OnlyARollbackReachesTheKeywordMatching) {
  const test::TestEngine engine;
  const auto api = engine.api();
  // Asks the role library directly, past the API, and gets an empty key when nothing matches.
  const auto match = [&] {
    return engine.Get<wiring::AgentOrg>().role_library.BestRoleByKeyphrase({"devops_expert"},
                                                                           "巡检");
  };
  const std::string path = "/agent-org/roles/devops_expert";
  // Version 1 keeps the original texts and version 2, saved after the edit, the edited ones.
  // Rolling back to 2 therefore leaves the texts as they are, and a changed match can only come
  // from the rollback itself.
  api.Post(path + "/versions").Ok();
  const Json edited = api.Put(path, {{"role_name", "值班"}, {"role_description", "负责巡检"}}).Ok();
  // A list that the edit leaves out is emptied, not kept.
  EXPECT_EQ(edited["skills"], Json::Array());
  api.Post(path + "/versions").Ok();
  EXPECT_EQ(api.Get(path + "/versions").Ok()[0]["version"], 2);
  EXPECT_EQ(match(), "");

  api.Post(path + "/rollback", {{"version", 2}}).Ok();
  EXPECT_EQ(match(), "devops_expert");

  const Json own{{"category", "general"}, {"role_key", "clerk"}, {"role_name", "文员"}};
  EXPECT_EQ(api.Post("/agent-org/role-templates", own).Ok()["role_name"], "文员");
}

// The lists are answered as the text that the row keeps, which reads back as it is written:
// escapes, repaired bytes and a null item come out as a list of texts read again would write them.
TEST(RoleTemplateApi, AWriteAnswersTheRoleAsItIsThenRead) {
  const test::TestEngine engine;
  const auto api = engine.api();
  // The items cover repeats, order, quotes, backslashes, control characters, text beyond ASCII, an
  // empty text, a null and a byte that is not valid UTF-8.
  const Json lists{{"role_name", "写手"},
                   {"role_description", "写 \"文案\"\n"},
                   {"skills", Json::Array({"b", "a", "b", "k\"2\\", "\xc3\xa9/\n\t\x1f",
                                           "\xf0\x9f\x98\x80", "</a>", "", nullptr, "x\xff"})},
                   {"connectors", Json::Array({"c", nullptr, "\x7f"})}};
  const Json own{{"category", "general"},
                 {"role_key", "clerk"},
                 {"role_name", "文员"},
                 {"human_red_line", "不签合同"},
                 {"skills", Json::Array({"x"})}};
  // The write is a function so that it runs only when its turn comes. The order of the cases
  // counts: "revived" deletes the clerk that "created" has made.
  struct Case {
    std::string name;
    std::function<test::ApiAnswer()> write;
    std::string read;
    std::string skills;
  };
  const std::vector<Case> cases{
      // Without a category, the first live role of the key is edited.
      {"edited without a category", [&] { return api.Put("/agent-org/roles/copywriter", lists); },
       "/agent-org/roles/copywriter?category=content",
       R"(["b","a","b","k\"2\\","é/\n\t\u001f","😀","</a>","","","x�"])"},
      {"edited down to its name",
       [&] { return api.Put("/agent-org/roles/copywriter", {{"role_name", "写手"}}); },
       "/agent-org/roles/copywriter?category=content", "[]"},
      {"created", [&] { return api.Post("/agent-org/role-templates", own); },
       "/agent-org/roles/clerk?category=general", R"(["x"])"},
      {"revived",
       [&] {
         api.Delete("/agent-org/role-templates/clerk?category=general").Ok();
         return api.Post("/agent-org/role-templates", own);
       },
       "/agent-org/roles/clerk?category=general", R"(["x"])"},
  };
  for (const Case& one : cases) {
    const auto answer = one.write();
    const Json read = api.Get(one.read).Ok();
    EXPECT_EQ(answer.Ok().Encode(), read.Encode()) << one.name;
    EXPECT_EQ(read["skills"].Encode(), one.skills) << one.name;
    // The raw body is searched because parsing it would hide how the lists were written. The
    // closing brace also fixes their place: skills, then connectors, then the end of the object.
    EXPECT_THAT(answer.body, HasSubstr("\"skills\":" + read["skills"].Encode() +
                                       ",\"connectors\":" + read["connectors"].Encode() + "}"))
        << one.name;
  }
}

}  // namespace
}  // namespace loom::corvane::handler
