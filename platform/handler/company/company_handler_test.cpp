/*
 * Drives the company, department, member and invitation routes with signed-up accounts on a test
 * platform, and reads database rows where an answer alone would not show what was stored. The
 * fixture gives its tests a company with an owner and an administrator, plus a guest who starts
 * outside it. The final test builds its own platform instead, because it needs a small storage
 * bound set in the configuration.
 */
#include <map>

#include "base/core/text.h"
#include "testing/basics/concurrently.h"
#include "testing/platform/platform.h"

namespace loom::platform::handler {
namespace {

// Summary joins the HTTP status, the application code and the message, so one comparison covers
// all three.
constexpr auto kForbidden = "403 3000 无权限访问";

class Companies : public testing::Test {
 protected:
  std::string Path(std::string_view rest = "") const {
    return fmt::format("/companies/{}{}", company_, rest);
  }
  // Builds the path of one item: "/members" and 7 give "/companies/N/members/7", N being the
  // fixture's company.
  std::string Path(std::string_view collection, const Json& id) const {
    return Path(fmt::format("{}/{}", collection, id));
  }
  // The owner issues the invitation, and only its code is returned, as that is what Accept needs.
  Json Invite(std::string_view role = "") const {
    return owner_.api.Post(Path("/invitations"), {{"role", role}}).Ok()["code"];
  }
  static test::ApiAnswer Accept(const test::Account& user, const Json& code) {
    return user.api.Post("/invitations/accept", {{"code", code}});
  }

  // Members are initialised in this order, and each later one uses earlier ones: accounts need the
  // platform, the company needs its owner, and the administrator's row needs both. Keep the order
  // when adding a member.
  test::Platform platform_;
  const test::Account owner_ = platform_.SignUp("owner");
  const test::Account admin_ = platform_.SignUp("admin");
  const test::Account guest_ = platform_.SignUp("guest");
  const uint64_t company_ = platform_.AddCompany(owner_);
  // The id of the membership row, not of the user; the member routes take this one.
  const uint64_t admin_row_ = platform_.AddMember(company_, admin_, "admin");
};

TEST_F(Companies, AFounderGetsTheRootDepartmentAndEveryPermission) {
  EXPECT_EQ(guest_.api.Post("/companies", {{"name", ""}}).code, 1002);
  // The longest name allowed. Each character takes three bytes in UTF-8, so a limit counted in
  // bytes would refuse it.
  const Json company = guest_.api.Post("/companies", {{"name", Repeat("名", 128)}}).Ok();
  EXPECT_EQ(company["owner_id"], guest_.id);
  EXPECT_EQ(guest_.api.Get("/companies").Ok(), Json::Array({company}));

  const std::string path = fmt::format("/companies/{}", company["id"]);
  const Json root = guest_.api.Get(path + "/departments").Ok()[0];
  EXPECT_EQ(root["name"], "全体");
  EXPECT_EQ(root["children"], Json::Array());
  const Json founder = guest_.api.Get(path + "/members").Ok()[0];
  EXPECT_EQ(founder["role"], "super_admin");
  EXPECT_EQ(founder["email"], guest_.email);
  // Permissions arrive as JSON text inside a string, so they are parsed a second time before being
  // counted.
  EXPECT_EQ(Json::ParseOrNull(founder["permissions"].String()).size(), 14);
}

TEST_F(Companies, MembersReadAdministratorsChangeAndTheOwnerDissolves) {
  // This account is no member of the company, and its rank on the platform gives it no way in.
  EXPECT_EQ(platform_.SignUpSuperAdmin().api.Get(Path()).Summary(), kForbidden);
  EXPECT_EQ(owner_.api.Get("/companies/x").Summary(), "400 1000 无效的公司 ID");
  platform_.AddMember(company_, guest_);
  EXPECT_EQ(guest_.api.Put(Path(), {{"industry", "tea"}}).Summary(), kForbidden);
  admin_.api.Put(Path(), {{"industry", "tea"}}).Ok();
  const Json company = guest_.api.Get(Path()).Ok();
  // The update sent only an industry, so the name must have stayed as it was.
  EXPECT_EQ(company["name"], "Acme");
  EXPECT_EQ(company["industry"], "tea");

  // Issued before the company is dissolved, so that the code can be tried afterwards.
  const Json code = Invite();
  EXPECT_EQ(admin_.api.Delete(Path()).Summary(), kForbidden);
  EXPECT_EQ(owner_.api.Delete(Path()).message, "公司已解散");
  // Even the former owner now gets "not found" rather than "forbidden", on the company and on the
  // lists beneath it.
  for (const auto* rest : {"", "/departments", "/members", "/invitations"})
    EXPECT_EQ(owner_.api.Get(Path(rest)).code, 4000) << rest;
  EXPECT_EQ(Accept(platform_.SignUp("late"), code).Summary(), "404 4000 邀请码无效");
  // The invitation's row is still pending, so the refusal above does not come from a changed
  // status.
  EXPECT_EQ(MUST(platform_.Rows<model::Invitation>().First()).status, "pending");
}

TEST_F(Companies, AnAdministratorReachesOnlyLowerRanks) {
  const uint64_t guest_row = platform_.AddMember(company_, guest_);
  // The owner's row was created with the company, before the administrator's, and is listed first.
  const Json owner_row = owner_.api.Get(Path("/members")).Ok()[0]["id"];
  // Edits are sent as the administrator, so the refusals below depend on that rank against the
  // target's rank and the role being granted.
  const auto edit = [&](const Json& row, const Json& change) {
    return admin_.api.Put(Path("/members", row), change).Summary();
  };
  EXPECT_EQ(edit(guest_row, {{"role", "super_admin"}}),
            "403 3000 仅公司所有者可授予 super_admin 角色");
  EXPECT_EQ(edit(guest_row, {{"role", "admin"}}),
            "403 3000 无权授予该角色：新角色层级须低于操作者");
  EXPECT_EQ(edit(owner_row, {{"role", "member"}}), "403 3000 不能变更公司所有者的角色");
  EXPECT_EQ(edit(guest_row, {{"direction", "sales"}}), "200 0 成员更新成功");
  EXPECT_EQ(admin_.api.Post(Path("/invitations"), {{"role", "admin"}}).Summary(),
            "403 3000 无权邀请该角色：角色层级须低于操作者");
  EXPECT_EQ(admin_.api.Delete(Path("/members", owner_row)).message, "不能移除公司所有者");

  // The owner may grant the role that the administrator was refused above.
  owner_.api.Put(Path("/members", guest_row), {{"role", "admin"}}).Ok();
  const auto promoted = MUST(platform_.Rows<model::Member>().WhereID(guest_row).First());
  // The promotion replaces the permissions with those of the new role but keeps the direction set
  // earlier.
  EXPECT_EQ(promoted.direction, "sales");
  EXPECT_THAT(promoted.permissions, testing::HasSubstr("user_manage"));
  // The guest now has the same rank as the administrator, and equal rank is not enough to edit or
  // remove a member.
  EXPECT_EQ(edit(guest_row, {{"status", "suspended"}}),
            "403 3000 无权管理该成员：操作者角色层级须高于目标成员");
  EXPECT_EQ(admin_.api.Delete(Path("/members", guest_row)).code, 3000);

  // A real membership row of the administrator, but in the guest's company. Reached through this
  // company's path it must count as not found.
  const uint64_t foreign_row = platform_.AddMember(platform_.AddCompany(guest_), admin_);
  EXPECT_EQ(owner_.api.Delete(Path("/members", foreign_row)).code, 4000);
  // Suspension takes effect on the administrator's next request, though the row and its role
  // remain.
  owner_.api.Put(Path("/members", admin_row_), {{"status", "suspended"}}).Ok();
  EXPECT_EQ(admin_.api.Get(Path("/invitations")).Summary(), kForbidden);
}

TEST_F(Companies, ATransferMovesTheProjectsAndThenCallsTheHook) {
  // Stays 0 until the hook runs, so finding the company's id here later shows both that it ran and
  // what it was given.
  std::atomic<uint64_t> pushed = 0;
  platform_.services().companies.SetOwnerCascadePush([&](uint64_t company) { pushed = company; });
  const uint64_t project = platform_.AddProject(company_);
  const auto transfer = [&](const test::Account& from, const test::Account& to) {
    return from.api.Post(Path("/transfer"), {{"new_owner_id", to.id}}).Summary();
  };
  // An administrator cannot take the company over, not even by naming himself.
  EXPECT_EQ(transfer(admin_, admin_), kForbidden);
  EXPECT_EQ(transfer(owner_, guest_), "404 4000 目标用户不是公司成员");
  EXPECT_EQ(transfer(owner_, admin_), "200 0 所有权转让成功");

  EXPECT_EQ(pushed, company_);
  // The former owner can still read the company, having stayed on as a member.
  EXPECT_EQ(owner_.api.Get(Path()).Ok()["owner_id"], admin_.id);
  EXPECT_EQ(MUST(platform_.Rows<model::Project>().WhereID(project).First()).owner_id, admin_.id);
  // Ordered by id, the founder's row comes first: the two roles have been exchanged, and no row
  // was added.
  EXPECT_THAT(MUST(platform_.Rows<model::Member>().Order("id").Pluck<std::string>("role")),
              testing::ElementsAre("admin", "super_admin"));
}

// A NUL, which the database drops, is answered as dropped by every write that answers a name.
TEST_F(Companies, NamesAreAnsweredAsStored) {
  // The length is given because construction from the literal alone would stop at the NUL and
  // yield just "a".
  const std::string sent("a\0b", 3);
  const Json company = owner_.api.Post("/companies", {{"name", sent}}).Ok();
  const std::string path = fmt::format("/companies/{}", company["id"]);
  const Json root = owner_.api.Get(path + "/departments").Ok()[0]["id"];
  // Each write is wrapped in a call so that the loop can send it and name the failing one.
  const std::pair<std::string_view, std::function<test::ApiAnswer()>> writes[] = {
      {"company", [&] { return owner_.api.Post("/companies", {{"name", sent}}); }},
      {"company update", [&] { return owner_.api.Put(path, {{"name", sent}}); }},
      {"department",
       [&] {
         return owner_.api.Post(path + "/departments", {{"name", sent}, {"parent_id", root}});
       }},
      {"department update",
       [&] {
         return owner_.api.Put(fmt::format("{}/departments/{}", path, root), {{"name", sent}});
       }},
  };
  for (const auto& [write, call] : writes) EXPECT_EQ(call().Ok()["name"], "ab") << write;
  EXPECT_EQ(owner_.api.Get(path).Ok()["name"], "ab");
  // The one other name is that of the fixture's company. Both companies created here are stored as
  // "ab".
  EXPECT_EQ(MUST(platform_.Rows<model::Company>().Where("name <> ?", "ab").Count()), 1);
}

TEST_F(Companies, DepartmentsStayATree) {
  const auto tree = [&] { return admin_.api.Get(Path("/departments")).Ok(); };
  const auto add = [&](std::string_view name, const Json& parent) {
    return admin_.api.Post(Path("/departments"), {{"name", name}, {"parent_id", parent}});
  };
  const Json root = tree()[0]["id"];
  const Json sales = add("sales", root).Ok()["id"];
  const Json export_team = add("export", sales).Ok()["id"];
  // Covers a department placed under itself and one placed under its own grandchild. Either would
  // close a loop and cut the branch off from the top.
  for (const Json& parent : {root, export_team}) {
    EXPECT_EQ(admin_.api.Put(Path("/departments", root), {{"parent_id", parent}}).Summary(),
              "400 1000 不能将自身设为父部门");
  }
  // The refused moves left the chain as it was: the default department, then sales, then export.
  EXPECT_EQ(tree()[0]["children"][0]["children"][0]["name"], "export");

  EXPECT_EQ(admin_.api.Delete(Path("/departments", root)).message, "不能删除默认的「全体」部门");
  admin_.api.Delete(Path("/departments", sales)).Ok();
  // Deleting sales does not delete export, which ends up at the top level. The sort order of -1
  // lists it ahead of the default department, so index 0 finds it.
  admin_.api.Put(Path("/departments", export_team), {{"sort_order", -1}}).Ok();
  EXPECT_EQ(tree()[0]["name"], "export");

  // Inserted directly under another company's id, to show that it can serve neither as a parent
  // nor as a target here.
  const auto foreign =
      platform_.Insert(model::Department{.company_id = company_ + 1, .name = "theirs"});
  EXPECT_EQ(add("ours", foreign.id).Summary(), "403 3000 父部门不属于该公司");
  EXPECT_EQ(admin_.api.Delete(Path("/departments", foreign.id)).Summary(),
            "403 3000 部门不属于该公司");
}

TEST_F(Companies, AnEndlessChainOfDepartmentsIsListedWhole) {
  constexpr int kDepartments = 20'000;
  // Rows 2 to 20,000 each hang from the id before them, and row 2 hangs from department 1, the
  // company's default one. That makes 19,999 new rows and 20,000 in all, in a single chain.
  MUST(platform_.db().Exec(Context::Background(), R"(
      INSERT INTO departments (id, parent_id, company_id, name)
      SELECT n, n - 1, ?, 'level' FROM generate_series(2, ?::int) n)",
                           company_, kDepartments));
  int listed = 0;
  const Json roots = owner_.api.Get(Path("/departments")).Ok();
  for (const Json& root : roots.items()) {
    // Goes down by pointer instead of recursion, so the depth costs the test no stack. Past the
    // last department the lookup gives something that is not an object, which ends the loop.
    for (const Json* node = &root; node->IsObject(); node = &(*node)["children"][size_t{0}])
      ++listed;
  }
  EXPECT_EQ(listed, kDepartments);
}

TEST_F(Companies, ACodeAdmitsOneUserWithinAWeek) {
  const Json code = Invite();
  // An attempt by an existing member does not use up the code, since a rival gets in with it
  // below.
  EXPECT_EQ(Accept(admin_, code).message, "已经是该公司成员");
  const std::array rivals = {guest_, platform_.SignUp("rival")};
  // Both users send the same code at once. Either may win, hence the unordered match, but exactly
  // one must.
  EXPECT_THAT(test::Concurrently(2, [&](size_t n) { return Accept(rivals.at(n), code).Summary(); }),
              testing::UnorderedElementsAre("200 0 success", "400 1000 邀请已过期或已使用"));
  // The owner, the administrator and the one rival who was admitted.
  EXPECT_EQ(owner_.api.Get(Path("/members")).Ok().size(), 3);

  const Json stale = Invite();
  // Exactly seven days are already too many; the code does not last through the final instant.
  platform_.clock().Advance(Days(7));
  EXPECT_EQ(Accept(platform_.SignUp("late"), stale).message, "邀请已过期或已使用");
}

TEST_F(Companies, ARemovedMemberReturnsToTheOldRow) {
  // Gives the row values that must not come back when the member returns.
  owner_.api.Put(Path("/members", admin_row_), {{"employee_no", "7"}, {"department_id", 1}}).Ok();
  owner_.api.Delete(Path("/members", admin_row_)).Ok();
  EXPECT_EQ(admin_.api.Get("/companies").Ok(), Json::Array());

  const Json member = Accept(admin_, Invite("ai_agent")).Ok();
  // The old row is used again under the same id, with the role of the new invitation. The employee
  // number and department are cleared.
  EXPECT_EQ(member["id"], admin_row_);
  EXPECT_EQ(member["role"], "ai_agent");
  EXPECT_EQ(member["status"], "active");
  EXPECT_FALSE(member.Has("employee_no") || member.Has("department_id"));
}

// What a company keeps of its callers' texts is weighed against its owner's bound as it is
// written: changes at once, by an administrator and across the owner's companies, keep within it,
// while a change that shrinks a row and a change of role are never refused for it.
TEST(CompanyTexts, AreKeptWithinTheOwnersBound) {
  // 64 × 1,024 = 65,536 bytes, the figure that the refusals below print.
  constexpr int64_t kBound = 64 << 10;
  test::Platform platform([](config::Config& config) { config.chat.max_user_bytes = kBound; });
  const test::Account owner = platform.SignUp("owner");
  const test::Account admin = platform.SignUp("admin");
  std::vector<std::string> rows;
  std::vector<test::Account> members;
  // Keyed by company path, with two codes each: one for somebody who is already a member, one for
  // a newcomer.
  std::map<std::string, std::vector<Json>> codes;
  for (const std::string name : {"acme", "bolt"}) {
    const uint64_t company = platform.AddCompany(owner, name);
    platform.AddMember(company, admin, "admin");
    // Made beforehand, as an invitation weighs too.
    for (int n = 0; n < 2; ++n) {
      codes[fmt::format("/companies/{}", company)].push_back(
          owner.api.Post(fmt::format("/companies/{}/invitations", company), {{"role", "admin"}})
              .Ok()["code"]);
    }
    for (int n = 0; n < 6; ++n) {
      // The reference is good only until the next emplace_back, which may move the accounts, so it
      // is used within this round.
      const test::Account& member =
          members.emplace_back(platform.SignUp(fmt::format("{}{}", name, n)));
      rows.push_back(
          fmt::format("/companies/{}/members/{}", company, platform.AddMember(company, member)));
    }
  }
  // Every member's row is of the owner's companies, and so are the companies' own texts, their
  // departments' and their invitations'.
  const auto kept = [&] {
    return MUST(platform.db().ScanOne<int64_t>(Context::Background(), R"(
        SELECT (SELECT SUM(COALESCE(octet_length(employee_no), 0)
                           + COALESCE(octet_length(direction), 0)
                           + COALESCE(octet_length(assignments), 0)
                           + COALESCE(octet_length(permissions), 0)) FROM members)::bigint
             + (SELECT SUM(octet_length(name) + COALESCE(octet_length(description), 0)
                           + COALESCE(octet_length(industry), 0)) FROM companies)::bigint
             + (SELECT SUM(octet_length(name)) FROM departments)::bigint
             + (SELECT SUM(octet_length(code) + COALESCE(octet_length(email), 0)
                           + octet_length(role)) FROM invitations)::bigint)"));
  };
  constexpr auto kDone = "200 0 成员更新成功";
  // Stops just before the used amount, which differs between refusals while writes are running at
  // once.
  const std::string full = "400 1001 已达用户存储上限 chat.max_user_bytes（65,536 字节，已用 ";

  constexpr int64_t kText = 8000;
  // Rounded down to whole texts: with 1,500 bytes already kept, 64,036 / 8,000 gives 8. It can
  // never be 9, as 72,000 exceeds the bound, so at least 4 of the 12 writes must be refused.
  const int64_t fits = (kBound - kept()) / kText;
  const std::vector<std::string> answers = test::Concurrently(rows.size(), [&](size_t n) {
    return admin.api.Put(rows[n], {{"assignments", std::string(kText, 'a')}}).Summary();
  });
  // An exact count catches both faults: more successes would mean that simultaneous writes passed
  // on the same free space, fewer that room was left unused.
  EXPECT_EQ(std::ranges::count(answers, kDone), fits);
  EXPECT_THAT(answers, testing::Each(testing::AnyOf(kDone, testing::StartsWith(full))));
  EXPECT_LE(kept(), kBound);

  // Filled to the bound, one byte more is refused.
  std::vector<std::string> refused;
  for (size_t n = 0; n < rows.size(); ++n) {
    if (answers[n] != kDone) refused.push_back(rows[n]);
  }
  // The steps below index the first two refused rows, so the test stops here if they are missing.
  ASSERT_GE(refused.size(), 2);
  // The text is as long as the space left, measured before the request is sent, so it lands
  // exactly on the bound.
  EXPECT_EQ(
      owner.api.Put(refused[0], {{"assignments", std::string(kBound - kept(), 'b')}}).Summary(),
      kDone);
  EXPECT_EQ(kept(), kBound);
  EXPECT_EQ(owner.api.Put(refused[1], {{"assignments", "c"}}).Summary(), full + "65,536 字节）");
  // A code that admits nobody is refused as such, and one that admits somebody for what it adds.
  const std::string company = refused[1].substr(0, refused[1].find("/members"));
  const auto accept = [&](const test::Account& user, const Json& code) {
    return user.api.Post("/invitations/accept", {{"code", code}}).Summary();
  };
  // Rows and members were filled in step, so a row's index also finds its account.
  const size_t refused_member = std::ranges::find(rows, refused[1]) - rows.begin();
  EXPECT_EQ(accept(members.at(refused_member), codes.at(company)[0]), "400 1000 已经是该公司成员");
  EXPECT_EQ(accept(platform.SignUp("late"), codes.at(company)[1]), full + "65,536 字节）");
  // Nor does a new invitation fit.
  EXPECT_EQ(owner.api.Post(company + "/invitations", {{"role", "admin"}}).Summary(),
            full + "65,536 字节）");
  // Another company's department is refused as such, not weighed as if it were this one's.
  const auto theirs = platform.Insert(model::Department{.company_id = 999'999, .name = "d"});
  EXPECT_EQ(owner.api.Put(fmt::format("{}/departments/{}", company, theirs.id), {{"name", "dd"}})
                .Summary(),
            "403 3000 部门不属于该公司");

  // A promotion brings the role's own permissions, and is not refused.
  EXPECT_EQ(owner.api.Put(refused[1], {{"role", "admin"}}).Summary(), kDone);
  // The administrator counts twice, once in each company, and the promoted member is the third.
  EXPECT_EQ(MUST(platform.Rows<model::Member>().Where("role = 'admin'").Count()), 3);
  // What a role's permissions free counts with what the change adds.
  EXPECT_GT(kept(), kBound);
  // Adds one byte of text but drops the administrator's permissions, which take more, so the row
  // shrinks overall and the change passes.
  EXPECT_EQ(owner.api.Put(refused[1], {{"role", "member"}, {"assignments", "c"}}).Summary(), kDone);
  EXPECT_EQ(MUST(platform.Rows<model::Member>().Where("role = 'admin'").Count()), 2);
  // Promoted again to put the owner back over the bound for the next step.
  ASSERT_EQ(owner.api.Put(refused[1], {{"role", "admin"}}).Summary(), kDone);
  // A change that shrinks a row is not refused, though the owner is past the bound, and makes room.
  EXPECT_GT(kept(), kBound);
  EXPECT_EQ(owner.api.Put(refused[0], {{"assignments", "short"}}).Summary(), kDone);
  // Four bytes more fit only because the shortened text above brought the total back under the
  // bound.
  EXPECT_EQ(owner.api.Put(refused[1], {{"assignments", "more"}}).Summary(), kDone);
}

}  // namespace
}  // namespace loom::platform::handler
