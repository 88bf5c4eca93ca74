/*
 * Turns the project id in a request's path into a loaded project, or into the error that ends the
 * request. Handlers call it before they act, so the project they hold has passed the access
 * service's check for the calling user.
 */
#pragma once

#include "platform/handler/handler.h"
#include "platform/service/instance/project_access.h"

namespace loom::platform::handler {

// The parameter's name must match the one that ProjectID reads.
inline constexpr std::string_view kProjectPath = "/projects/:projectId";

// The project that a request's path names, provided that the caller has the standing.
class ProjectGate {
 public:
  explicit ProjectGate(const service::ProjectAccess& access) : access_(access) {}

  Result<model::Project> ForMember(const Request& request) const {
    return access_.LoadProjectForUser(request.context(), TRY(ProjectID(request)),
                                      GetUserID(request));
  }
  Result<model::Project> ForAdmin(const Request& request) const {
    return access_.AuthorizeProjectAdmin(request.context(), TRY(ProjectID(request)),
                                         GetUserID(request));
  }

 private:
  // The last argument is the noun for messages to the user about a bad id.
  static Result<uint64_t> ProjectID(const Request& request) {
    return PathID(request, "projectId", "项目");
  }

  const service::ProjectAccess& access_;
};

}  // namespace loom::platform::handler
