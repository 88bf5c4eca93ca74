/*
 * Answers a model's questions about projects and companies with rows from the platform's database.
 * ResolveToolScope works out whose data may be shown, and the result has to be in the context
 * before a tool runs, since Scoped reads it there and refuses without it. The tool then narrows
 * its query to that scope, cuts the records down to the listed keys and hands back JSON, which
 * Scoped encodes as text. PlatformTools ties these handlers to the names and schemas that the
 * model is given.
 */
#include "platform/service/chat/platform_tools.h"

#include "base/core/text.h"
#include "base/log/log.h"
#include "platform/model/company.h"
#include "platform/model/instance.h"
#include "platform/model/member.h"
#include "platform/model/project.h"

namespace loom::platform::service {
namespace {

constexpr auto kListProjects = "list_projects";
constexpr auto kGetProjectDetail = "get_project_detail";
constexpr auto kListCompanies = "list_companies";

// What a model gets to see of each record.
constexpr auto kProjectKeys =
    "id company_id name type industry status mode goal description created_at";
constexpr auto kCompanyKeys = "id name industry description status created_at";
constexpr auto kInstanceKeys =
    "id provider cloud_id ip spec instance_type status region zone provisioned_at created_at";
constexpr auto kBudgetKeys =
    "id project_id total_budget used_amount token_limit image_limit video_limit server_limit";

struct CompanyFilter {
  std::optional<uint64_t> company_id;
};
JSON_FIELDS(CompanyFilter, company_id);

struct ProjectChoice {
  uint64_t project_id = 0;
};
JSON_FIELDS(ProjectChoice, project_id);

// Copies the named keys alone, so a column added to a model stays hidden until its key list names
// it.
Json Shown(const Json& record, std::string_view keys) {
  Json shown;
  for (const std::string& key : SplitWords(keys)) shown.Set(key, record[key]);
  return shown;
}

// Null when there are none.
template <db::Record R>
Result<Json> ShownRows(const db::Query<R>& rows, std::string_view keys) {
  Json list;
  for (const R& record : TRY(rows.Find())) list.Push(Shown(record, keys));
  return list;
}

// Lets a tool answer before it queries: a user without companies would otherwise search with an
// empty IN list. A super admin has no need of the list, so it may be empty for one.
bool SeesNothing(const ToolScope& scope) {
  return !scope.is_super_admin && scope.company_ids.empty();
}

Result<Json> ListProjects(const Context& ctx, const db::Database& db, const ToolScope& scope,
                          std::string_view arguments) {
  // Nothing is checked for failure here, so bad arguments do not fail the call, whereas
  // GetProjectDetail cannot do without its id and returns the decoding error.
  const auto company = json::DecodeOr<CompanyFilter>(arguments).company_id;
  // A company outside the scope gives an empty list and no error. With companies 3 and 5 in scope,
  // asking for 7 ends here, while asking for 5 goes on to the query.
  if (SeesNothing(scope) || (company && !scope.AllowsCompany(*company))) return Json::Array();
  // Both conditions hold together: the requested company narrows the scope and never replaces it.
  // A super admin who names no company gets the projects of all of them.
  const auto projects = db.From<model::Project>(ctx)
                            .WhereIf(!scope.is_super_admin, "company_id IN ?", scope.company_ids)
                            .WhereIfSet("company_id = ?", company);
  return TRY(ShownRows(projects, kProjectKeys), "query projects");
}

Result<Json> GetProjectDetail(const Context& ctx, const db::Database& db, const ToolScope& scope,
                              std::string_view arguments) {
  const uint64_t id = TRY(json::Decode<ProjectChoice>(arguments)).project_id;
  // The search goes by id alone because the company to check is known only from the record found.
  auto project = db.From<model::Project>(ctx).Where("id = ?", id).FirstOr(db::RecordNotFound());
  // A stranger is not to learn that the project exists.
  if (project && !scope.AllowsCompany(project->company_id)) project = db::RecordNotFound();
  TRY(project, "project not found");

  // These two queries filter by project and not by company, so they have to stay behind the check
  // above.
  const auto instances = db.From<model::Instance>(ctx).Where("project_id = ?", id);
  const auto budget = db.From<model::ProjectBudget>(ctx).Where("project_id = ?", id);
  // A failed read of instances or budget falls back to null and leaves the rest of the answer
  // intact. Of the budget rows only the first is shown.
  return Shown(*project, kProjectKeys)
      .Set("owner_id", project->owner_id)
      .Set("instances", ShownRows(instances, kInstanceKeys).value_or(Json()))
      .Set("budget", ShownRows(budget, kBudgetKeys).value_or(Json())[size_t{0}]);
}

Result<Json> ListCompanies(const Context& ctx, const db::Database& db, const ToolScope& scope,
                           std::string_view /*arguments*/) {
  if (SeesNothing(scope)) return Json::Array();
  const auto companies =
      db.From<model::Company>(ctx).WhereIf(!scope.is_super_admin, "id IN ?", scope.company_ids);
  return TRY(ShownRows(companies, kCompanyKeys), "query companies");
}

// The scope is looked up at each call and not when the tool is registered, so one registry can
// serve many users. All handlers share the signature of ListProjects, which is why ListCompanies
// takes arguments that it ignores.
llm::ToolRegistry::Handler Scoped(const db::Database& db, decltype(&ListProjects) tool) {
  return [db, tool](const Context& ctx, std::string_view arguments) -> Result<std::string> {
    const auto* scope = ctx.Get<ToolScope>();
    if (scope == nullptr) return Errorf("缺少租户范围上下文，工具拒绝执行");
    return TRY(tool(ctx, db, *scope, arguments)).Encode();
  };
}

Json Schema(Json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }
Json Integer(std::string_view description) {
  return {{"type", "integer"}, {"description", description}};
}

}  // namespace

ToolScope ResolveToolScope(const Context& ctx, const db::Database& db, uint64_t user_id,
                           bool is_super_admin) {
  const auto companies =
      db.From<model::Member>(ctx)
          .Where("user_id = ? AND status = ?", user_id, model::MemberStatus::kActive)
          .Pluck<uint64_t>("company_id");
  log::WarnIfFailed(companies, "解析用户所属公司集合失败，工具范围按无公司处理",
                    {{"user_id", user_id}});
  // After a failed read an ordinary user has no companies and the tools show nothing. The super
  // admin flag does not depend on the query, so it still opens everything.
  return {companies.value_or(std::vector<uint64_t>()), is_super_admin};
}

llm::ToolRegistry PlatformTools(const db::Database& db) {
  llm::ToolRegistry tools;
  tools.Register(
      {kListProjects, "列出当前用户所属公司下的所有项目，包括项目名称、状态、类型、行业等信息。",
       Schema({{"company_id", Integer("公司 ID（可选，默认返回用户所属全部公司的项目）")}})},
      Scoped(db, ListProjects));
  tools.Register(
      {kGetProjectDetail,
       "获取指定项目的详细信息，包括预算、实例状态等。仅限当前用户所属公司下的项目。",
       Schema({{"project_id", Integer("项目 ID")}}).Set("required", Json::Array({"project_id"}))},
      Scoped(db, GetProjectDetail));
  tools.Register({kListCompanies, "列出当前用户所属的公司信息。", Schema(Json::Object())},
                 Scoped(db, ListCompanies));
  return tools;
}

// Repeats the names that PlatformTools registers. A tool added there stays closed to direct calls
// until it is named here too.
bool IsUserCallableTool(std::string_view name) {
  return IsOneOf(name, {kListProjects, kGetProjectDetail, kListCompanies});
}

}  // namespace loom::platform::service
