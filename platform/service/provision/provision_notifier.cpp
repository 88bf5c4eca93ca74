/*
 * Turns one step of a cloud run into a JSON message and hands it to the hub with the users who may
 * see it. They are looked up anew for each message, from project to company to members, since each
 * lookup needs an id from an earlier one. A lookup that fails is logged and leaves the list empty,
 * but the message is still handed over.
 */
#include "platform/service/provision/provision_notifier.h"

#include "base/json/json.h"
#include "base/log/log.h"
#include "platform/model/role.h"

namespace loom::platform::service {

void ProvisionNotifier::Notify(const Context& ctx, uint64_t project_id, std::string_view step,
                               std::string_view status, std::string_view message) const {
  const Json progress{{"type", "provision_progress"},
                      {"project_id", project_id},
                      {"step", step},
                      {"status", status},
                      {"message", message}};
  hub_.SendToUsersWithSuperAdmin(progress.Encode(), Recipients(ctx, project_id));
}

std::vector<uint64_t> ProvisionNotifier::Recipients(const Context& ctx, uint64_t project_id) const {
  const log::Field named("project_id", project_id);
  const auto project = projects_.FindByID(ctx, project_id);
  if (!log::WarnIfFailed(project, "ws audience resolve failed: project not found", {named}))
    return {};
  const auto company = companies_.FindByID(ctx, project->company_id);
  if (!log::WarnIfFailed(company, "ws audience resolve failed: company not found",
                         {named, {"company_id", project->company_id}}))
    return {};
  const auto members = members_.FindRolesByCompanyID(ctx, company->id);
  if (!log::WarnIfFailed(members, "ws audience resolve failed: members query", {named})) return {};

  // The company's owner is listed whatever the member rows say.
  std::vector<uint64_t> users = {company->owner_id};
  for (const model::Member& member : *members) {
    // The project's owner needs no administrator role, but like an administrator must still be an
    // active member to be told.
    const bool answers_for_it =
        member.user_id == project->owner_id || model::IsAdminRole(member.role);
    if (answers_for_it && member.status == model::MemberStatus::kActive)
      users.push_back(member.user_id);
  }
  return users;
}

}  // namespace loom::platform::service
