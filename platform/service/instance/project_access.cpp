/*
 * Builds the access checks on one another: the project is read first, because it names the company
 * whose membership is then tested, and the administrator check adds the user's role on top. Each
 * check returns the project it read, which spares the caller a second lookup.
 */
#include "platform/service/instance/project_access.h"

#include "platform/errors/errors.h"

namespace loom::platform::service {

Result<model::Project> ProjectAccess::LoadProjectForUser(const Context& ctx, uint64_t project_id,
                                                         uint64_t user_id) const {
  auto project = TRY_OR(projects_.FindByID(ctx, project_id),
                        LookupFailure(error, repository::kErrProjectNotFound));
  if (!TRY_DB(members_.ExistsMember(ctx, project.company_id, user_id))) return Fail(kErrForbidden);
  return project;
}

Result<model::Project> ProjectAccess::AuthorizeProjectAdmin(const Context& ctx, uint64_t project_id,
                                                            uint64_t user_id) const {
  auto project = TRY(LoadProjectForUser(ctx, project_id, user_id));
  // Just the success of this call counts; what it resolves to is not used.
  TRY(companies_.ResolveAdminActor(ctx, project.company_id, user_id));
  return project;
}

Result<std::optional<model::Project>> ProjectAccess::AuthorizeForward(const Context& ctx,
                                                                      uint64_t project_id,
                                                                      uint64_t user_id,
                                                                      bool is_super_admin) const {
  // Here an empty result means "allowed", not "not found". The project has not been looked up, so
  // the caller cannot conclude that it exists.
  if (is_super_admin) return std::nullopt;
  return TRY(LoadProjectForUser(ctx, project_id, user_id));
}

}  // namespace loom::platform::service
