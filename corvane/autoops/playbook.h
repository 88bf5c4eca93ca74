// The internal testing method, which a task may ask to have in its prompt but no user may see.
#pragma once

#include <string>
#include <string_view>

namespace loom::corvane::autoops {

// The prompt with the playbook at its end, between marker lines.
std::string InjectTestPlaybook(std::string_view prompt);

// The text up to the first sign of the playbook, followed by a note that the rest was cut.
std::string ScrubTestPlaybook(std::string_view text);
// The same, where a line of the playbook, without its start, counts as a sign of it too: for the
// end of what a program wrote, which may be the end of a prompt that held the playbook.
std::string ScrubTestPlaybookLines(std::string_view text);

}  // namespace loom::corvane::autoops
