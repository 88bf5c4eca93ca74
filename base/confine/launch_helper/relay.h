// The relay of a confined child's network, run inside its sandbox:
//
//   relay [-f BYTES] [-t PORT DESCRIPTOR]... [-u SOCKET PORT]... -- PROGRAM [ARGUMENT...]
//
// -t listens on 127.0.0.1:PORT and carries each connection to the Unix socket held open as
// DESCRIPTOR (become -p), which PROGRAM does not inherit; -u listens on the Unix socket SOCKET
// (made anew, for its owner alone) and carries each connection to 127.0.0.1:PORT. Every socket
// listens before PROGRAM starts, so the child never has to wait for one, and their server is a
// process of its own that the sandbox's first process inherits, ending with the sandbox; with no
// socket there is no server. Should one not listen, nothing starts and the exit status is 125. -f
// bounds the size of each file that PROGRAM and its descendants write at BYTES (RLIMIT_FSIZE), set
// here, inside, so that what the launcher itself writes there is not bounded by it; with 0, they
// may map no file shared either.
#pragma once

namespace loom::confine::helper {

// Takes the words after "relay"; returns only on a fault.
int Relay(int argc, char** argv);

}  // namespace loom::confine::helper
