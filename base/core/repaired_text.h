// A text read from outside in pieces and made sound as it comes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace loom {

// Gathers the pieces of a text, which may cut a character anywhere, into what RepairUtf8 gives
// for the whole of them, without holding them whole unrepaired beside the result: each piece is
// repaired as it is added, and only a character cut at its end waits for the next one. As with
// RepairUtf8 a sound text keeps its NULs, and a text with a broken byte loses them.
class RepairedText {
 public:
  void Append(std::string_view piece);
  // The bytes gathered so far, a character that waits for the rest of it not counted.
  size_t size() const { return text_.size(); }
  // The whole text; the gatherer is empty again.
  std::string Take();
  // The bytes gathered so far that no later piece can change, which the gatherer lets go of: Take
  // then gives the rest. A character that waits for the rest of it is kept, and so is all from a
  // NUL of a text not yet known to be broken, which a broken byte later would take out.
  std::string TakeSettled();
  void Clear();

 private:
  // Adds `text`, which ends on a character boundary or at the end of the whole, with `room` more
  // bytes to spare.
  void AppendWhole(std::string_view text, size_t room = 0);
  // Makes room for `more` bytes and a little beyond where the text is long; says whether it is.
  bool ReserveLong(size_t more);

  std::string text_;
  std::string pending_;  // The first bytes of a character that the last piece cut.
  bool broken_ = false;
  bool holds_nul_ = false;  // Whether a NUL waits in a text that is not known to be broken.
};

}  // namespace loom
