/*
 * Offers neither confinement nor other users: the query says no, and each request fails with an
 * error rather than silently doing nothing.
 */
#include "base/os/confinement.h"

namespace loom::os {

Result<void> ConfinementAvailable(const Confinement& confinement) {
  return Errorf("{} is on, but this system cannot confine a program to its folders",
                confinement.required_by);
}

bool CanChangeUsers() { return false; }

Result<void> GiveTo(std::string_view path, const Owner&) {
  return Errorf("give {} to another user: this system has no such users", path);
}

}  // namespace loom::os
