/*
 * Ranks roles and derives from the rank which permissions a role starts with. The list is then
 * encoded as JSON for the member's row.
 */
#include "platform/model/role.h"

#include <algorithm>
#include <array>

#include "base/json/json.h"

namespace loom::platform::model {

// The ladder runs from lowest to highest and the rank is the position plus one: kAdmin at index 2
// gives 3. The match is exact and by text, so "Admin" gives 0.
int RoleRank(std::string_view role) {
  static constexpr std::array kLadder = {Role::kAiAgent, Role::kMember, Role::kAdmin,
                                         Role::kSuperAdmin};
  const auto* step = std::ranges::find(kLadder, role);
  return step == kLadder.end() ? 0 : static_cast<int>(step - kLadder.begin()) + 1;
}

bool IsAdminRole(std::string_view role) { return RoleRank(role) >= RoleRank(Role::kAdmin); }

// Eleven names for any role, and three more from admin upwards. A text that is no Role has rank 0
// and gets the eleven.
std::vector<std::string> DefaultPermissionsForRole(std::string_view role) {
  std::vector<std::string> names = {"read",
                                    "write",
                                    "run_task",
                                    "spend_money",
                                    "send_email",
                                    "install_plugin",
                                    "install_software",
                                    "add_mcp",
                                    "optimize_prompt",
                                    "run_command",
                                    "adjust_weight"};
  if (IsAdminRole(role)) names.insert(names.end(), {"pause_project", "pause_task", "user_manage"});
  return names;
}

std::string MarshalPermissions(const std::vector<std::string>& permissions) {
  return json::Encode(permissions);
}

std::string StoredPermissionsForRole(std::string_view role) {
  return MarshalPermissions(DefaultPermissionsForRole(role));
}

}  // namespace loom::platform::model
