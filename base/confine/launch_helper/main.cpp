// The helper of the launches of confined children: one program for the two steps that run apart
// from the engine, `become` on the host before the launcher and `relay` inside the sandbox.
//
// It is linked statically and uses nothing but the C library's system calls, so that it starts in
// a fraction of a millisecond and needs nothing of the host's files where it runs.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/confine/launch_helper/become.h"
#include "base/confine/launch_helper/relay.h"

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "become") == 0)
    return loom::confine::helper::Become(argc - 1, argv + 1);
  if (argc > 1 && strcmp(argv[1], "relay") == 0)
    return loom::confine::helper::Relay(argc - 1, argv + 1);
  dprintf(STDERR_FILENO, "usage: helper become|relay ...\n");
  return 125;
}
