/*
 * Answers the HTTP routes for companies and their departments. The handlers share one path: route
 * ids are parsed, then any body is bound and checked, and the values go with the caller's id to a
 * service whose result becomes the reply. TRY leaves at the first failure, so a bad id is answered
 * before the body is bound, and a bad body before a service is called. No handler checks
 * permission itself; the services get the caller's id and their refusals pass through unchanged.
 */
#include "platform/handler/company/company_handler.h"

namespace loom::platform::handler {
namespace {

using service::CompanyFields, service::DepartmentFields;

// Shared by company and department names. It counts characters, not bytes: 128 three-byte
// characters, 384 bytes in all, still pass.
constexpr int kMaxNameLength = 128;

struct TransferOwnerRequest {
  uint64_t new_owner_id = 0;
};
JSON_FIELDS(TransferOwnerRequest, new_owner_id);

// The caller's rules come in front of the common ones, which is how creation and update share this
// function. The length rules let an absent field through, so a body holding only an industry
// binds.
Result<CompanyFields> BindCompany(Request& request, const auto&... further_rules) {
  return request.Bind<CompanyFields>(
      further_rules..., Min(&CompanyFields::name, 1), Max(&CompanyFields::name, kMaxNameLength),
      Max(&CompanyFields::description, 512), Max(&CompanyFields::industry, 64));
}

// Only the name is bounded here. Whether a parent department fits, for example that it belongs to
// the same company, is left to the service.
Result<DepartmentFields> BindDepartment(Request& request, const auto&... further_rules) {
  return request.Bind<DepartmentFields>(further_rules..., Min(&DepartmentFields::name, 1),
                                        Max(&DepartmentFields::name, kMaxNameLength));
}

}  // namespace

void CompanyHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.api.Group("/companies", this);
  routes.Post("", &CompanyHandler::CreateCompany);
  routes.Get("", &CompanyHandler::ListCompanies);
  routes.Get("/:id", &CompanyHandler::GetCompany);
  routes.Put("/:id", &CompanyHandler::UpdateCompany);
  routes.Delete("/:id", &CompanyHandler::DeleteCompany);
  routes.Post("/:id/transfer", &CompanyHandler::TransferOwnership);
  routes.Post("/:id/departments", &CompanyHandler::CreateDepartment);
  routes.Get("/:id/departments", &CompanyHandler::ListDepartments);
  routes.Put("/:id/departments/:deptId", &CompanyHandler::UpdateDepartment);
  routes.Delete("/:id/departments/:deptId", &CompanyHandler::DeleteDepartment);
}

Result<Reply> CompanyHandler::CreateCompany(Request& request) const {
  // Min alone would accept a body without a name, so creation adds Required.
  const auto fields = TRY(BindCompany(request, Required(&CompanyFields::name)));
  return Ok(TRY(companies_.CreateCompany(request.context(), GetUserID(request), fields)));
}

Result<Reply> CompanyHandler::ListCompanies(Request& request) const {
  return Ok(TRY(companies_.ListCompanies(request.context(), GetUserID(request))));
}

Result<Reply> CompanyHandler::GetCompany(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  return Ok(TRY(companies_.GetCompany(request.context(), company, GetUserID(request))));
}

Result<Reply> CompanyHandler::UpdateCompany(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  // Nothing is required, so a caller may send just the fields to change.
  const auto fields = TRY(BindCompany(request));
  return Ok(TRY(companies_.UpdateCompany(request.context(), company, GetUserID(request), fields)));
}

Result<Reply> CompanyHandler::DeleteCompany(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  // The call's value is not used; TRY is there so that the success message is sent only if the
  // deletion went through.
  TRY(companies_.DeleteCompany(request.context(), company, GetUserID(request)));
  return OkWithMsg("公司已解散");
}

Result<Reply> CompanyHandler::TransferOwnership(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  const auto body =
      TRY(request.Bind<TransferOwnerRequest>(Required(&TransferOwnerRequest::new_owner_id)));
  TRY(companies_.TransferOwnership(request.context(), company, GetUserID(request),
                                   body.new_owner_id));
  return OkWithMsg("所有权转让成功");
}

Result<Reply> CompanyHandler::CreateDepartment(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  const auto fields = TRY(BindDepartment(request, Required(&DepartmentFields::name)));
  return Ok(
      TRY(departments_.CreateDepartment(request.context(), company, GetUserID(request), fields)));
}

Result<Reply> CompanyHandler::ListDepartments(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  return Ok(TRY(departments_.ListDepartments(request.context(), company, GetUserID(request))));
}

Result<Reply> CompanyHandler::UpdateDepartment(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  const uint64_t department = TRY(PathID(request, "deptId", "部门"));
  const auto fields = TRY(BindDepartment(request));
  return Ok(TRY(departments_.UpdateDepartment(request.context(), company, GetUserID(request),
                                              department, fields)));
}

Result<Reply> CompanyHandler::DeleteDepartment(Request& request) const {
  const uint64_t company = TRY(PathID(request, "id", "公司"));
  // The company id travels with the department id, which lets the service refuse a department that
  // belongs to another company.
  const uint64_t department = TRY(PathID(request, "deptId", "部门"));
  TRY(departments_.DeleteDepartment(request.context(), company, GetUserID(request), department));
  return OkWithMsg("部门已删除");
}

}  // namespace loom::platform::handler
