#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/model/member.h"

namespace loom::platform::model {

// From 4 for a super administrator down to 1; 0 for a text that is no Role.
int RoleRank(std::string_view role);
bool IsAdminRole(std::string_view role);

std::vector<std::string> DefaultPermissionsForRole(std::string_view role);
// The form in which a member's row holds them.
std::string MarshalPermissions(const std::vector<std::string>& permissions);
std::string StoredPermissionsForRole(std::string_view role);

}  // namespace loom::platform::model
