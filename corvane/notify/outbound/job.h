#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loom::corvane::notify {

// One notification on its way.
struct Job {
  std::string source;      // "autoops" or "flow".
  std::string project_id;  // May be empty.
  std::string ref_id;      // What the notification is about,
  std::string ref_url;     // and where the dashboard shows that.
  std::string title;
  std::string content;
  std::vector<std::string> channels;  // None means all.
  bool weighed = false;  // It holds a caller's text, and its record is weighed against the room.
  uint64_t notification_id = 0;  // Of the in-app record; 0 when none was written.
};

// A notification's weight is read from the words of its title.
std::string ClassifyPriority(std::string_view title);
std::string ClassifyType(std::string_view title);
std::string ClassifySeverity(std::string_view title);

}  // namespace loom::corvane::notify
