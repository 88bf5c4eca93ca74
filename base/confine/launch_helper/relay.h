// The relay of a confined child's network, run inside its sandbox:
//
//   relay [-f BYTES] [-t PORT DESCRIPTOR]... [-u SOCKET PORT]... -- PROGRAM [ARGUMENT...]
//
// -t listens on 127.0.0.1:PORT and carries each connection to the Unix socket held open as
// DESCRIPTOR (become -p), which PROGRAM does not inherit; -u listens on
// the Unix socket SOCKET (made anew, for its owner alone) and carries each connection to
// 127.0.0.1:PORT. Every socket listens before PROGRAM starts, so the child never has to wait for
// one. Should one not listen, nothing starts and the exit status is 125. -f bounds the size of
// each file that PROGRAM and its descendants write at BYTES (RLIMIT_FSIZE), set here, inside, so
// that what the launcher itself writes there is not bounded by it; with 0, they may map no file
// shared either.
//
// It starts PROGRAM as its child, in the launcher's session, and serves the sockets itself: started
// as the sandbox's first process, in the launcher's place (--as-pid-1), it reaps what ends there,
// the child's orphans too, and once PROGRAM has ended, it ends as PROGRAM did (with its exit
// status, or 128 and the number of the signal that ended it), and with it all that is left in the
// sandbox. Signals sent to it from the host are left to their defaults, which for a first process
// ignore all but those that cannot be caught, as they are for the launcher's own.
#pragma once

namespace loom::confine::helper {

// Takes the words after "relay"; returns only on a fault.
int Relay(int argc, char** argv);

}  // namespace loom::confine::helper
