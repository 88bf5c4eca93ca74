// The cut of a confined child's output, made by the helper as the last of its steps before the
// launcher (become -o BYTES), in the child's group and as its user: the launcher's standard output
// and error, as one, go to a pipe of the helper's, which passes on only their first BYTES bytes.
// Where there were more, it writes after them how many there were so far, in decimal digits and a
// line feed, every tenth of a second while the output goes on and once more at its end, so that
// whoever reads its output knows that what follows the first BYTES bytes are such lines, the last
// of which tells all, also of a launch killed meanwhile. What the child prints past them costs its
// group, not the reader.
//
// The cut is made outside the sandbox, since inside, the launcher's first process holds the
// reader's pipe, where every process of the sandbox could write past the cut (/proc/1/fd/1).
//
// Beside the output, the same process may serve what the sandbox would otherwise need a relay of
// its own for, inside, in a process more of the launch's (see Beside): it has joined the child's
// groups and network and is its user already, and none of the sandbox's processes can reach into
// it.
#pragma once

namespace loom::confine::helper {

struct Beside {
  // Where more than 0, it listens on 127.0.0.1:`proxy_port` of its network before the launcher
  // starts, so that the child never has to wait for it, and carries each connection, by a carrier
  // of its own (see carrier.h), to the Unix socket open as `proxy`, which the launcher does not
  // inherit. Listener and carriers end when the launcher has ended.
  int proxy_port = 0;
  int proxy = -1;
  // Where 0 or more, the launcher tells how its sandbox's first process is known on the host
  // (--info-fd `info`) and has it wait (--block-fd `block`) before it starts the child: its
  // children are then to take the scheduler's own turns, where the launch's steps took the
  // engine's short ones, and it goes on. The launcher inherits both as those descriptors.
  int info = -1;
  int block = -1;
};

// Splits off the launcher: returns in a new process whose standard output and error go to the
// pipe, while this one carries the pipe to its own output, serves what `beside` asks, and then
// ends as the launcher ended, with its exit status or by its signal, or with it once this one's
// parent has ended. Returns only in the new process.
void KeepOutput(unsigned long long kept, const Beside& beside);

}  // namespace loom::confine::helper
