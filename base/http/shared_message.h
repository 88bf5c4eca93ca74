#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loom::http {

// The bytes of one WebSocket message, in parts that are sent one after another as that one
// message. A part is kept, not copied, until it has been written, so that a long text in the
// messages of many sockets, or in a message and an answer, lies once. Immutable: copies share the
// parts.
class SharedMessage {
 public:
  using Part = std::shared_ptr<const std::string>;

  SharedMessage() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a message of one part stands for it.
  SharedMessage(Part whole);
  explicit SharedMessage(std::string whole);
  // Null and empty parts are left out.
  explicit SharedMessage(std::vector<Part> parts);

  size_t size() const { return size_; }
  std::span<const Part> parts() const { return parts_; }
  // The bytes in one piece: its one part where it lies, or the parts joined into `joined`.
  std::string_view Whole(std::string& joined) const;
  // The bytes joined into a text of their own.
  std::string Text() const;

 private:
  std::vector<Part> parts_;
  size_t size_ = 0;
};

}  // namespace loom::http
