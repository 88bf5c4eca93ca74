// The carriers of a confined child's connections, which the relay inside the sandbox and the cut of
// the output on the host both start: each connection that one of their listeners accepts is
// carried, byte for byte both ways, to where that listener leads, by a process of its own.
#pragma once

#include <sys/types.h>

namespace loom::confine::helper {

// Where a listener's connections go: the Unix socket at `path` (a socket held open is reached by
// its path in /proc), or else 127.0.0.1:`port`.
struct Destination {
  const char* path = nullptr;
  int port = 0;
};

// A socket listening on 127.0.0.1:`port` of this process's network, or -1; its descriptor is not
// inherited by a program that this process becomes.
int ListenOnLoopback(int port);

// A new socket of its own listening at `path` (made anew, for its owner alone), or -1.
int ListenAt(const char* path);

// Starts the carrier of `accepted`, which connects to `to` and carries the bytes both ways until
// both sides have ended, an end of one side passed on as an end of writing to the other. It holds
// no descriptor of this process's but those two, takes the scheduler's own turns (the traffic is
// the child's to wait for) and ends with this process. Gives its pid, or -1 where none could start;
// the caller closes `accepted` either way.
pid_t StartCarrier(int accepted, const Destination& to);

}  // namespace loom::confine::helper
