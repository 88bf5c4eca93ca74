/*
 * Turns the console's HTTP requests into calls of the admin service and its results into replies.
 * BindRoutes ties each path to a method; a method reads the ID, filter or body, calls the service
 * and wraps what comes back. TRY returns the first error at once, so a bad ID or body never
 * reaches the service. The handlers keep no state between requests.
 */
#include "platform/handler/admin/admin_handler.h"

#include "platform/handler/admin/page.h"

namespace loom::platform::handler {
namespace {

struct ResetPasswordRequest {
  std::string password;
};
JSON_FIELDS(ResetPasswordRequest, password);

// Shared by the lists of users, companies and projects; the list of instances passes on its status
// alone.
service::DirectoryFilter FilterOf(const Request& request) {
  return {.keyword = request.Query("keyword"),
          .status = request.Query("status"),
          .mode = request.Query("mode")};
}

// An ID that is not a number fails here with a message built on the given noun, as in "无效的用户 ID"
// for /users/x/ban.
Result<uint64_t> NamedUser(const Request& request) { return PathID(request, "id", "用户"); }

}  // namespace

// The paths are relative to the admin group, so "/users" is served as /admin/users.
void AdminHandler::BindRoutes(const RouteGroups& groups) const {
  const auto routes = groups.admin.Group("", this);
  routes.Get("/users", &AdminHandler::ListUsers);
  routes.Get("/users/:id", &AdminHandler::GetUserDetail);
  routes.Post("/users/:id/ban", &AdminHandler::BanUser);
  routes.Post("/users/:id/unban", &AdminHandler::UnbanUser);
  routes.Post("/users/:id/reset-password", &AdminHandler::ResetUserPassword);
  routes.Get("/companies", &AdminHandler::ListCompanies);
  routes.Get("/projects", &AdminHandler::ListProjects);
  routes.Get("/projects/:id", &AdminHandler::GetProjectDetail);
  routes.Get("/instances", &AdminHandler::ListInstances);
}

// The paging goes to the service and also into the reply, which echoes what was asked for: page=x
// comes back as 0 and per_page=500 as 500.
Result<Reply> AdminHandler::ListUsers(Request& request) const {
  const Paging paging = PagingOf(request);
  return RequestedPage(TRY(admin_.ListUsers(request.context(), FilterOf(request), paging)), paging);
}

Result<Reply> AdminHandler::GetUserDetail(Request& request) const {
  const uint64_t user = TRY(NamedUser(request));
  return Ok(TRY(admin_.GetUserDetail(request.context(), user)));
}

Result<Reply> AdminHandler::BanUser(Request& request) const {
  const uint64_t user = TRY(NamedUser(request));
  TRY(admin_.BanUser(request.context(), user));
  return OkWithMsg("用户已封禁");
}

Result<Reply> AdminHandler::UnbanUser(Request& request) const {
  const uint64_t user = TRY(NamedUser(request));
  TRY(admin_.UnbanUser(request.context(), user));
  return OkWithMsg("用户已解封");
}

Result<Reply> AdminHandler::ResetUserPassword(Request& request) const {
  using Body = ResetPasswordRequest;
  const uint64_t user = TRY(NamedUser(request));
  // The length must lie between 6 and 64. Text that passes may still be refused by
  // CheckPasswordText below, such as one with a NUL in it, so both checks come before the service
  // is called.
  const auto body = TRY(request.Bind<Body>(Required(&Body::password), Min(&Body::password, 6),
                                           Max(&Body::password, 64)));
  TRY(CheckPasswordText(request, body.password));
  TRY(admin_.ResetUserPassword(request.context(), user, body.password));
  return OkWithMsg("密码已重置");
}

Result<Reply> AdminHandler::ListCompanies(Request& request) const {
  const Paging paging = PagingOf(request);
  return RequestedPage(TRY(admin_.ListAllCompanies(request.context(), FilterOf(request), paging)),
                       paging);
}

Result<Reply> AdminHandler::ListProjects(Request& request) const {
  const Paging paging = PagingOf(request);
  return RequestedPage(TRY(admin_.ListAllProjects(request.context(), FilterOf(request), paging)),
                       paging);
}

// Like NamedUser, but the message for a bad ID speaks of a project.
Result<Reply> AdminHandler::GetProjectDetail(Request& request) const {
  const uint64_t project = TRY(PathID(request, "id", "项目"));
  return Ok(TRY(admin_.ProjectDetailForAdmin(request.context(), project)));
}

Result<Reply> AdminHandler::ListInstances(Request& request) const {
  const Paging paging = PagingOf(request);
  return RequestedPage(
      TRY(admin_.ListAllInstances(request.context(), request.Query("status"), paging)), paging);
}

}  // namespace loom::platform::handler
