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
#pragma once

namespace loom::confine::helper {

// Splits off the launcher: returns in a new process whose standard output and error go to the
// pipe, while this one carries the pipe to its own output and then ends as the launcher ended,
// with its exit status or by its signal, or with it once this one's parent has ended. Returns
// only in the new process.
void KeepOutput(unsigned long long kept);

}  // namespace loom::confine::helper
