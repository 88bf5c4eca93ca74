// Finding a test's processes by a word of their command lines, which holds also for a process in a
// process namespace of its own, whose number inside is not ours, or by their host user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loom::test {

// A word that no other run has: the test's process number and a count.
std::string NewProcessMark();

// Whether a live process of this host has an argument that contains `mark`. Zombies do not count.
bool MarkedProcessRuns(std::string_view mark);

// The numbers of the processes of host user `uid`, zombies too.
std::vector<std::string> ProcessesOf(int uid);

}  // namespace loom::test
