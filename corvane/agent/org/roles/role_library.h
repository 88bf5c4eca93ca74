#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/agent/org/roles/built_in_roles.h"
#include "corvane/agent/org/roles/role_template.h"

namespace loom::corvane::agent {

// The built-in roles in memory, as the rollbacks since the start have left them. The engine has
// one. Thread-safe.
class RoleLibrary {
 public:
  std::vector<CategorizedRole> All() const;
  // The category's roles, or the generic pair when it has none.
  std::vector<RoleTemplate> RecommendRoles(std::string_view category) const;
  // The role with exactly this key, of `preferred_category` if that has one.
  std::optional<RoleTemplate> Find(std::string_view role_key,
                                   std::string_view preferred_category = {}) const;

  // Overwrites the role that Find gives for its key, if there is one.
  void Replace(const RoleTemplate& role, std::string_view preferred_category);

  // The lower-case words by which a text may call for the role: from its key and, for a role of the
  // library, its name, description, boundary and skills.
  std::vector<std::string> RoleKeywordTokens(std::string_view role_key) const;
  // The key whose words the text uses most; empty when none fits or the best are level.
  std::string BestRoleByKeyphrase(const std::vector<std::string>& role_keys,
                                  std::string_view text) const;

 private:
  std::optional<size_t> IndexOf(std::string_view role_key,
                                std::string_view preferred_category) const;

  mutable std::shared_mutex mutex_;
  std::vector<CategorizedRole> roles_ = BuiltInRoles();
};

}  // namespace loom::corvane::agent
