// What a confined child becomes on the host before its launcher starts, run outside the sandbox:
//
//   become [-g FILE]... [-N DESCRIPTOR] [-m MASK] [-n PROCESSES] [-f BYTES]
//          [-d [-s BYTES] [-c FOLDER]... [-h DESCRIPTOR NAME]...] [-u UID GID]
//          [-p SOCKET DESCRIPTOR] [-o BYTES [-l SOCKET PORT] [-r INFO BLOCK]]
//          -- PROGRAM [ARGUMENT...]
//
// -g joins the group of processes whose member list FILE is (a control group's cgroup.procs), -N
// moves into the network namespace open as DESCRIPTOR, which it then closes, -m sets the file mode
// creation mask to MASK (octal), which the child and all that it starts inherit, -n
// and -f bound the processes of the user it runs as and the size of a file that it writes, -d
// gives it a mount namespace of its own whose /dev is a sandbox's (see MakeDevices), in which -s
// mounts an empty folder of memory at /dev/shm (of BYTES at most, where more than 0) and -c covers
// FOLDER with an empty one that cannot be written, both the user's that -u names, and -h covers
// the file NAME in the folder held open as DESCRIPTOR, as the launcher's --ro-bind of /dev/null
// over it would (see CoverInHeld). Then -u becomes that host user, with no supplementary groups,
// for good. -p then holds the Unix socket
// SOCKET open as DESCRIPTOR, which PROGRAM inherits. -o, taken after every other
// step wherever it stands, passes on only the first BYTES of PROGRAM's output (see output.h); the
// process that cuts it then also listens on 127.0.0.1:PORT of its network for the Unix socket
// SOCKET, held open where PROGRAM does not inherit it (-l), and has the children of the launcher's
// first process in its sandbox take the scheduler's own turns, that process told on descriptor
// INFO and let go on BLOCK (-r; see Beside).
// Then it becomes PROGRAM. Where a step fails, nothing starts and the exit status is 125.
#pragma once

namespace loom::confine::helper {

// Takes the words after "become"; returns only on a fault.
int Become(int argc, char** argv);

}  // namespace loom::confine::helper
