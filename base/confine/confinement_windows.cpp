/*
 * Refuses confinement outright on this system: both availability checks and the launch end in one
 * shared error, which names what required the confinement. Handing a path to another user fails
 * too.
 */
#include "base/confine/confinement.h"

namespace loom::confine {

using namespace os;

Result<void> ConfinementAvailable(const Confinement& confinement) {
  return Errorf("{} is on, but this system cannot confine a program to its folders",
                confinement.required_by);
}

bool CanChangeUsers() { return false; }

Result<void> EnclosureAvailable(const Confinement& confinement) {
  return ConfinementAvailable(confinement);
}

Result<os::EnclosedLaunch> EnclosedLaunchOf(const Confinement& confinement, const os::Command&,
                                            const std::string&) {
  // The result types differ, so only the error is passed on; ConfinementAvailable never succeeds
  // here, so there is one.
  return ConfinementAvailable(confinement).error();
}

Result<void> GiveTo(std::string_view path, const os::Owner&) {
  return Errorf("give {} to another user: this system has no such users", path);
}

}  // namespace loom::confine
