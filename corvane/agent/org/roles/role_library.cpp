/*
 * Serves roles from one vector in memory, guarded by a shared mutex: readers share the lock and
 * Replace holds it alone. Everything handed out is a copy, so a later Replace cannot change what a
 * caller already has.
 */
#include "corvane/agent/org/roles/role_library.h"

#include <mutex>

namespace loom::corvane::agent {

std::vector<CategorizedRole> RoleLibrary::All() const {
  const std::shared_lock lock(mutex_);
  return roles_;
}

std::vector<RoleTemplate> RoleLibrary::RecommendRoles(std::string_view category) const {
  const std::shared_lock lock(mutex_);
  std::vector<RoleTemplate> roles;
  for (const CategorizedRole& entry : roles_) {
    if (entry.category == category) roles.push_back(entry.role);
  }
  return roles.empty() ? GenericRoles() : roles;
}

std::optional<RoleTemplate> RoleLibrary::Find(std::string_view role_key,
                                              std::string_view preferred_category) const {
  const std::shared_lock lock(mutex_);
  const auto index = IndexOf(role_key, preferred_category);
  if (!index) return std::nullopt;
  return roles_[*index].role;
}

void RoleLibrary::Replace(const RoleTemplate& role, std::string_view preferred_category) {
  const std::lock_guard lock(mutex_);
  if (const auto index = IndexOf(role.role_key, preferred_category)) roles_[*index].role = role;
}

// Takes no lock itself; the caller must hold `mutex_` for as long as it uses the index. A match in
// the preferred category returns at once, otherwise the first entry with the key counts.
std::optional<size_t> RoleLibrary::IndexOf(std::string_view role_key,
                                           std::string_view preferred_category) const {
  std::optional<size_t> first;
  for (size_t index = 0; index < roles_.size(); ++index) {
    if (roles_[index].role.role_key != role_key) continue;
    if (roles_[index].category == preferred_category) return index;
    if (!first) first = index;
  }
  return first;
}

}  // namespace loom::corvane::agent
