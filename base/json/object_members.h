// The members of an object's JSON text, one at a time and none of them built: for a caller that
// reads or rewrites a few members of an object that may hold many.
//
//   for (json::ObjectMembers members(text); const auto member = members.Next();) {
//     if (member->Key() == "secret") ...
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace loom::json {

class ObjectMembers {
 public:
  struct Member {
    std::string_view key;    // As written between its quotes, escapes and all.
    std::string_view value;  // Its JSON text.
    size_t begin = 0;        // Where the key's opening quote lies in the text.
    size_t end = 0;          // Just past the value.

    // The key as read.
    std::string Key() const;
    // The member from its key to the end of its value.
    std::string_view Text(std::string_view object) const {
      return object.substr(begin, end - begin);
    }
  };

  // `object` is one valid JSON object, compact or not, as this package or the database writes
  // it. It must outlive the reader.
  explicit ObjectMembers(std::string_view object);

  // The next member; none once the object has ended.
  std::optional<Member> Next();

 private:
  size_t SkipBlanks(size_t at) const;

  std::string_view text_;
  size_t at_ = 0;
};

// Just past the JSON value that begins at `at` in `text`, one valid value as ObjectMembers takes
// it; where no value begins there, the end of the text.
size_t ValueEnd(std::string_view text, size_t at);

// The text inside the quotes of a JSON string where it holds no escape, and so reads as it is
// written; none for any other value.
std::optional<std::string_view> UnescapedText(std::string_view value);

}  // namespace loom::json
