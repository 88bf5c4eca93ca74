/*
 * Declares the handler that serves the console's directory pages by passing requests on to the
 * admin service.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/admin/admin_service.h"

namespace loom::platform::handler {

// The console's users, companies, projects and instances, under /admin.
class AdminHandler {
 public:
  explicit AdminHandler(const service::AdminService& admin) : admin_(admin) {}

  // The handlers below are private because they are reached only through the routes bound here.
  void BindRoutes(const RouteGroups& groups) const;

 private:
  Result<Reply> ListUsers(Request& request) const;
  Result<Reply> GetUserDetail(Request& request) const;
  Result<Reply> BanUser(Request& request) const;
  Result<Reply> UnbanUser(Request& request) const;
  Result<Reply> ResetUserPassword(Request& request) const;

  Result<Reply> ListCompanies(Request& request) const;
  Result<Reply> ListProjects(Request& request) const;
  Result<Reply> GetProjectDetail(Request& request) const;
  Result<Reply> ListInstances(Request& request) const;

  // Held by reference, not owned: the service must outlive this handler.
  const service::AdminService& admin_;
};

}  // namespace loom::platform::handler
