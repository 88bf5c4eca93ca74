/*
 * Both shorter constructors here end in the vector one, which filters the parts and sums the size
 * that Text reserves.
 */
#include "base/http/shared_message.h"

#include <utility>

namespace loom::http {

SharedMessage::SharedMessage(Part whole) : SharedMessage(std::vector<Part>{std::move(whole)}) {}

SharedMessage::SharedMessage(std::string whole)
    : SharedMessage(std::make_shared<const std::string>(std::move(whole))) {}

SharedMessage::SharedMessage(std::vector<Part> parts) {
  // Whole and Text dereference parts unchecked, so no null may remain.
  std::erase_if(parts, [](const Part& part) { return part == nullptr || part->empty(); });
  for (const Part& part : parts) size_ += part->size();
  parts_ = std::move(parts);
}

std::string_view SharedMessage::Whole(std::string& joined) const {
  // This view lasts only while something still owns the part, and `joined` stays untouched; with
  // no parts, the result is an empty view of `joined`.
  if (parts_.size() == 1) return *parts_.front();
  joined = Text();
  return joined;
}

std::string SharedMessage::Text() const {
  std::string text;
  text.reserve(size_);
  for (const Part& part : parts_) text += *part;
  return text;
}

}  // namespace loom::http
