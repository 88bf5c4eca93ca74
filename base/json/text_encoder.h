// A handler of the parser that writes a value as its text. Private to this package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/repaired_text.h"
#include "base/json/tree_builder.h"

namespace loom::json::internal {

// Fed the events of one value, it appends to `out` what Encode gives for the tree that TreeBuilder
// would build of them, as long as no object repeats a key (which the tree merges): broken bytes
// repaired, strings escaped as their pieces come, so that a long string is held only as written.
// Whether the outermost object's keys came in byte order is noted, for a caller that keeps them so.
class TextEncoder : public EventHandler {
 public:
  explicit TextEncoder(std::string& out) : out_(out) {}

  // NOLINTBEGIN(readability-identifier-naming)
  bool on_array_begin(Code&) { return Open(false); }
  bool on_array_end(size_t, Code&) { return Close(']'); }
  bool on_object_begin(Code&) { return Open(true); }
  bool on_object_end(size_t, Code&) { return Close('}'); }
  bool on_key_part(Piece piece, size_t, Code&) {
    key_.Append(piece);
    return true;
  }
  bool on_key(Piece last, size_t, Code&) {
    key_.Append(last);
    WriteKey(key_.Take());
    return true;
  }
  bool on_string_part(Piece piece, size_t, Code&) {
    BeginString();
    Escape(piece);
    return true;
  }
  bool on_string(Piece last, size_t, Code&) {
    BeginString();
    Escape(last);
    EndString();
    return true;
  }
  bool on_number_part(Piece piece, Code&) {
    BeginNumber();
    out_.append(piece.data(), piece.size());
    return true;
  }
  bool on_int64(int64_t, Piece last, Code& code) { return EndNumber(last, code); }
  bool on_uint64(uint64_t, Piece last, Code& code) { return EndNumber(last, code); }
  bool on_double(double, Piece last, Code& code) { return EndNumber(last, code); }
  bool on_bool(bool flag, Code&) { return Literal(flag ? "true" : "false"); }
  bool on_null(Code&) { return Literal("null"); }
  // NOLINTEND(readability-identifier-naming)

  // Whether every key of the outermost object was past the one before it in byte order: so that,
  // unless an object inside it repeated a key, the text is what sorting the outermost keys gives.
  bool in_order() const { return in_order_; }
  // Where each object inside the outermost one that repeated a key, which the tree merges, begins
  // in the output, in the order that they ended; each of them, and perhaps a few more where two
  // keys are alike in digest.
  std::vector<size_t> TakeRepeating() { return std::move(repeating_); }

 private:
  struct Container {
    bool object = false;
    size_t begin = 0;  // Where it begins in the output.
    bool first = true;
    std::string last_key;  // Of the outermost object.
    // Of an object inside it, the digests of its keys, a few bytes for each however many it has;
    // two keys alike in digest mark the object as one that may repeat a key, to be looked at.
    std::vector<uint64_t> keys;
  };

  bool Open(bool object);
  bool Close(char close);
  void WriteKey(std::string key);
  // Puts the comma before an item of an array, once for each value however many pieces it comes in.
  void BeginValue();
  void BeginString();
  void EndString();
  void BeginNumber();
  bool EndNumber(Piece last, Code& code);
  bool Literal(std::string_view text);
  // Repairs and escapes a piece of a string, a part at a time so that a long piece is never held
  // repaired beside its escaped form.
  void Escape(std::string_view piece);

  std::string& out_;
  std::vector<Container> open_;
  RepairedText key_;
  RepairedText text_;
  bool in_scalar_ = false;
  bool in_order_ = true;
  std::vector<size_t> repeating_;
};

}  // namespace loom::json::internal
