#include "base/os/privileged_ports.h"

namespace loom::os {

// Any process may listen on any port there.
int FirstUnprivilegedPort() { return 0; }

}  // namespace loom::os
