#pragma once

namespace loom::os {

// The lowest port that a process without privileges may listen on here; those below it are kept
// for the system's own services.
int FirstUnprivilegedPort();

}  // namespace loom::os
