// What a program that may write a folder can do to the engine's calls into it: exchange an entry on
// the way for a link out of the folder, over and over, while the calls run. On Linux only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"

namespace loom::test {

// The text and the name that only the outside holds: a call that shows either was led out.
inline constexpr std::string_view kOutsideText = "text that lies outside the folder";
inline constexpr std::string_view kOutsideName = "outside-only-entry";

// A folder outside the one under test, shaped like it: each of `files` (relative paths) holds
// `text`, which should contain kOutsideText, and each folder a file named kOutsideName.
class Outside {
 public:
  Outside(std::string root, const std::vector<std::string>& files,
          std::string_view text = kOutsideText);

  const std::string& root() const { return root_; }
  // Every entry below the root with its contents, to show that nothing was written there.
  std::string Contents() const;
  // Whether `text` shows anything that lies in the outside: its text or a name of its own. Its
  // own path may be named, as a refusal that tells where a link leads does: whoever left the link
  // knows it.
  bool ShownIn(std::string_view text) const;

 private:
  std::string root_;
};

struct SwapOutcome {
  int answered = 0;
  int refused = 0;
  int led_out = 0;  // calls whose answer or error showed the outside
  std::string first_led_out;
  std::string refused_after;  // why the call that followed the swapping failed, if it did
  bool outside_changed = false;
  // What lies in the outside and was opened (where the outside lies out of the folder), read,
  // listed, written, created, removed, renamed or changed during the calls, as the kernel reports
  // it ("<path>: <what>"): a call may read the outside without showing it.
  std::vector<std::string> touched;
  long descriptors_left = 0;
};

// What the calls may do to an outside that lies within the folder.
enum class Within {
  kOpenUnread,  // open a file there and let it go unread, once they see where the open landed
  kNothing,     // nothing: they follow no link that leads there
};

// Calls `call` over and over for two seconds while `entry`, a path relative to `folder` (empty for
// `folder` itself), is exchanged with a relative link to the same path below `outside`, which may
// lie out of `folder` or in a part of it that the calls must not reach, and once more when the
// entry is back. `call` gives its answer or fails with its error; both are searched for the
// outside.
SwapOutcome CallWhileSwapped(const std::string& folder, const Outside& outside,
                             std::string_view entry,
                             const std::function<Result<std::string>()>& call,
                             Within within = Within::kOpenUnread);

// Empty when the calls were never led out, neither touched nor changed the outside, closed every
// descriptor, and the last one answered; else what went wrong, with the tally.
std::string Faults(const SwapOutcome& outcome);

}  // namespace loom::test
