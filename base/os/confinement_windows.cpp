#include "base/os/confinement.h"

namespace loom::os {

Result<void> ConfinementAvailable(const Confinement& confinement) {
  return Errorf("{} is on, but this system cannot confine a program to its folders",
                confinement.required_by);
}

}  // namespace loom::os
