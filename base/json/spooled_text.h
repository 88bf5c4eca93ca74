#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/byte_source.h"

namespace loom {
class Json;
}

namespace loom::json {

// A JSON text that is built of parts but read out a piece at a time, so that a long string that
// another object keeps is written into it as it is read rather than copied in whole:
//
//   SpooledText body;
//   body.AppendEncoded(R"({"input":)").AppendString(query).AppendEncoded("}");
//
// The bytes read are those of encoding the whole as one Json value: broken bytes of a string are
// repaired to U+FFFD. A long string is borrowed, and must outlive the reads. Not thread-safe.
class SpooledText final : public ByteSource {
 public:
  // Appends JSON text as it is.
  SpooledText& AppendEncoded(std::string_view encoded);
  // Appends the encoding of `value`.
  SpooledText& AppendValue(const Json& value);
  // Appends `text` as a JSON string, borrowing a long one.
  SpooledText& AppendString(std::string_view text);

  // Makes room for `size` bytes of what is appended, borrowed strings not counted.
  void Reserve(size_t size) { encoded_.reserve(size); }

  size_t Size() const override { return size_; }
  void Rewind() override;
  size_t Read(std::span<char> room) override;

 private:
  // A borrowed string, which goes before the byte `at` of `encoded_`.
  struct Borrowed {
    size_t at = 0;
    std::string_view text;
    bool sound = true;  // Whether it is valid UTF-8, and so needs no repair.
  };

  // Makes `ready_` the next bytes; false at the end.
  bool Refill();

  std::string encoded_;
  std::vector<Borrowed> borrowed_;
  size_t size_ = 0;

  // Where the reads stand: the next borrowed string, the next byte of `encoded_` and of that
  // string (npos before its opening quote), and what is ready but not yet read, which lies in
  // `encoded_` or in `piece_`, the last piece written of a borrowed string.
  size_t next_borrowed_ = 0;
  size_t encoded_at_ = 0;
  size_t text_at_ = std::string_view::npos;
  std::string piece_;
  std::string_view ready_;
};

}  // namespace loom::json
