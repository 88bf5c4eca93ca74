#include "corvane/notify/notification_sender.h"

#include "base/core/text.h"
#include "base/core/utf8.h"

namespace loom::corvane::notify {

std::string ChannelNameAsRead(std::string_view given) {
  const std::string_view name = TrimmedView(given);
  std::string read = CutChars(name, kMaxChannelNameChars);
  if (read.size() == name.size()) return read;
  // A sender trims a name before it cuts it, so a character stays past the cut: the spaces that end
  // the cut are read as they are.
  read += '.';
  return read;
}

}  // namespace loom::corvane::notify
