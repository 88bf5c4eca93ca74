// Json values to text.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/core/utf8.h"
#include "base/json/escaped_text.h"
#include "base/json/value.h"
#include "base/os/heap.h"

namespace loom {

namespace {

// Where to cut `text`, of which more may follow, so that no character that the rest could complete
// is split: before a lead byte among its last three, else at its end, which a sequence of four
// bytes cannot cross. Broken bytes are each a character of their own, so this is also where
// repairing the parts apart gives what repairing them together would.
size_t SafeCut(std::string_view text) {
  constexpr size_t kLongestTail = 3;
  for (size_t at = text.size(); at > 0 && text.size() - at < kLongestTail; --at) {
    const auto byte = static_cast<unsigned char>(text[at - 1]);
    if (byte < 0x80) return text.size();  // which no sequence crosses
    if (byte >= 0xC0) return at - 1;
  }
  return text.size();
}

// How many bytes of `text` are no part of a sound character, each of which the repair writes as
// the three bytes of U+FFFD.
size_t BrokenBytes(std::string_view text) {
  size_t broken = 0;
  for (size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const DecodedChar next = DecodeFirstChar(text.substr(at));
    if (!next.valid) ++broken;
    at += next.size;
  }
  return broken;
}

}  // namespace

class Json::Writer {
 public:
  using Sink = std::function<bool(std::string_view)>;
  using Part = std::shared_ptr<const std::string>;

  explicit Writer(bool indented, bool releasing = false)
      : indented_(indented), releasing_(releasing) {}
  Writer(bool (*masked)(std::string_view), std::string_view mask)
      : indented_(false), releasing_(false), masked_(masked), mask_(mask) {}
  // Writes in pieces of about `piece_bytes` to `sink`, letting go of each text once written where
  // `releasing`.
  Writer(size_t piece_bytes, const Sink& sink, bool releasing)
      : indented_(false), releasing_(releasing), sink_(&sink), piece_bytes_(piece_bytes) {}
  // Writes into `parts`, letting go of each text once written.
  explicit Writer(std::vector<Part>& parts) : indented_(false), releasing_(true), parts_(&parts) {}

  std::string Run(const Json& value) && {
    // Sized once, so that a long text is not copied again each time the output outgrows itself.
    out_.reserve(Measure(value));
    Write(value);
    // Structure is ASCII and never joins a broken sequence, so one pass repairs every string.
    return IsValidUtf8(out_) ? std::move(out_) : RepairUtf8(out_);
  }

  size_t Size(const Json& value) const { return Measure(value); }

  // Counts what the repair of broken bytes adds, which Run does in one pass over its output.
  size_t ExactSize(const Json& value) && {
    exact_ = true;
    return Measure(value);
  }

  void RunInParts(const Json& value) && {
    out_.reserve(Measure(value));
    Write(value);
    EndPart();
  }

  bool RunInPieces(const Json& value) && {
    out_.reserve(piece_bytes_ + piece_bytes_ / 8);
    Write(value);
    if (!refused_) Pass(out_.size());
    return !refused_;
  }

 private:
  static constexpr size_t kIndentWidth = 2;

  // The length of what Write gives for `value`, written at `depth`.
  size_t Measure(const Json& value, size_t depth = 0) const {
    switch (value.kind()) {
      case Kind::kNull:
        return 4;
      case Kind::kBool:
        return value.Bool() ? 4 : 5;
      case Kind::kNumber:
        return value.NumberText().size();
      case Kind::kString:
        return MeasureString(std::get<std::string>(value.value_));
      case Kind::kArray:
        return MeasureEnclosed(value.items(), depth);
      case Kind::kObject:
        return MeasureEnclosed(value.members(), depth);
      case Kind::kRaw: {
        const std::string& text = *std::get<Raw>(value.value_).text;
        return IsPart(text) ? 0 : text.size() + Repairing(text);
      }
    }
    return 0;
  }

  size_t Measure(const Member& member, size_t depth) const {
    return MeasureString(member.key) + (indented_ ? 2 : 1) +
           (Masks(member) ? MeasureString(mask_) : Measure(member.value, depth));
  }

  bool Masks(const Member& member) const { return masked_ != nullptr && masked_(member.key); }

  template <typename Element>
  size_t MeasureEnclosed(std::span<const Element> elements, size_t depth) const {
    if (elements.empty()) return 2;
    size_t size = 2 + (elements.size() - 1);  // the brackets and the commas
    for (const Element& element : elements) size += Measure(element, depth + 1);
    if (indented_) {
      size += elements.size() * (1 + (depth + 1) * kIndentWidth) + 1 + depth * kIndentWidth;
    }
    return size;
  }

  size_t MeasureString(std::string_view text) const {
    return json::EscapedSize(text) + 2 + Repairing(text);
  }

  // What repairing `text` adds to its length, when the size is to be exact. Escaping touches only
  // ASCII, which never belongs to a sequence, so it breaks or mends none.
  size_t Repairing(std::string_view text) const {
    constexpr size_t kAddedByEach = 2;  // one byte becomes the three of U+FFFD
    return exact_ ? kAddedByEach * BrokenBytes(text) : 0;
  }

  void Write(const Json& value) {
    switch (value.kind()) {
      case Kind::kNull:
        out_ += "null";
        break;
      case Kind::kBool:
        out_ += value.Bool() ? "true" : "false";
        break;
      case Kind::kNumber:
        out_ += value.NumberText();
        break;
      case Kind::kString:
        if (!Adopt(std::get<std::string>(value.value_))) {
          WriteString(std::get<std::string>(value.value_), releasing_);
        }
        Release(std::get<std::string>(value.value_));
        break;
      case Kind::kArray:
        WriteEnclosed('[', value.items(), ']');
        break;
      case Kind::kObject:
        WriteEnclosed('{', value.members(), '}');
        break;
      case Kind::kRaw:
        WriteRaw(std::get<Raw>(value.value_).text);
        if (releasing_) const_cast<Json&>(value).value_ = std::monostate();
        break;
    }
  }

  // Only a writer of a value that its caller gives up releases, so the value is not const.
  void Release(const std::string& text) const {
    if (releasing_) std::string().swap(const_cast<std::string&>(text));
  }

  // What other holders share is not given back as it is read, nor copied where it can be a part.
  void WriteRaw(const Part& text) {
    if (IsPart(*text)) {
      EndPart();
      parts_->push_back(
          IsValidUtf8(*text) ? text : std::make_shared<const std::string>(RepairUtf8(*text)));
      return;
    }
    AppendInPieces(*text, false, releasing_ && text.use_count() == 1);
  }

  // Whether an embedded text becomes a part of its own.
  bool IsPart(const std::string& text) const {
    constexpr size_t kSharedPartBytes = size_t{64} << 10;
    return parts_ != nullptr && text.size() >= kSharedPartBytes;
  }

  // Makes what is written so far a part, repaired.
  void EndPart() {
    if (out_.empty()) return;
    parts_->push_back(std::make_shared<const std::string>(IsValidUtf8(out_) ? std::move(out_)
                                                                            : RepairUtf8(out_)));
    out_.clear();
  }

  void Write(const Member& member) {
    if (!Adopt(member.key)) WriteString(member.key);
    out_ += indented_ ? ": " : ":";
    if (Masks(member)) {
      WriteString(mask_);
    } else {
      Write(member.value);
    }
  }

  template <typename Element>
  void WriteEnclosed(char open, std::span<const Element> elements, char close) {
    out_ += open;
    ++depth_;
    for (const Element& element : elements) {
      if (refused_) return;
      if (&element != elements.data()) out_ += ',';
      BreakLine();
      Write(element);
      PassFull();
    }
    --depth_;
    if (!elements.empty()) BreakLine();
    out_ += close;
  }

  void BreakLine() {
    if (!indented_) return;
    out_ += '\n';
    out_.append(depth_ * kIndentWidth, ' ');
  }

  void WriteString(std::string_view text, bool spent = false) {
    out_ += '"';
    AppendInPieces(text, true, spent);
    out_ += '"';
  }

  // A long text of a value that is given up, which needs no escape and has room for the whole
  // output, becomes the output where it lies: its bytes move along within it to make room for what
  // comes before, rather than being copied beside themselves. Written as WriteString writes it.
  bool Adopt(const std::string& text) {
    constexpr size_t kAdoptedBytes = size_t{1} << 20;
    if (!releasing_ || sink_ != nullptr || text.size() < kAdoptedBytes ||
        out_.size() >= text.size() || text.capacity() < out_.capacity() ||
        json::EscapedSize(text) != text.size()) {
      return false;
    }
    auto& adopted = const_cast<std::string&>(text);
    const size_t length = adopted.size();
    const size_t before = out_.size() + 1;  // and the opening quote
    adopted.resize(before + length);
    std::memmove(adopted.data() + before, adopted.data(), length);
    std::copy(out_.begin(), out_.end(), adopted.begin());
    adopted[before - 1] = '"';
    out_ = std::move(adopted);
    adopted.clear();
    out_ += '"';
    return true;
  }

  // A long text goes into the output a piece at a time, each passed on before the next. What is
  // read of a text `spent`, which is let go once written, is given back to the system as the
  // pieces go, so that the text and what the sink makes of it are not both held whole.
  void AppendInPieces(std::string_view text, bool escaped, bool spent = false) {
    const size_t step = sink_ != nullptr ? piece_bytes_ : text.size();
    for (size_t at = 0; at < text.size() && !refused_; at += step) {
      const std::string_view piece = text.substr(at, step);
      if (escaped) {
        json::AppendEscaped(piece, out_);
      } else {
        out_ += piece;
      }
      if (spent && sink_ != nullptr) os::GiveBackPages(text.data(), at + piece.size());
      PassFull();
    }
  }

  void PassFull() {
    if (sink_ != nullptr && !refused_ && out_.size() >= piece_bytes_) Pass(SafeCut(out_));
  }

  // Hands on the output up to `end`, repaired. Structure is ASCII, and `end` splits no sequence,
  // so the pieces repaired apart give what Run gives.
  void Pass(size_t end) {
    const std::string_view piece = std::string_view(out_).substr(0, end);
    refused_ = !(IsValidUtf8(piece) ? (*sink_)(piece) : (*sink_)(RepairUtf8(piece)));
    out_.erase(0, end);
  }

  const bool indented_;
  const bool releasing_;
  bool (*const masked_)(std::string_view) = nullptr;
  const std::string_view mask_;
  const Sink* const sink_ = nullptr;
  const size_t piece_bytes_ = 0;
  std::vector<Part>* const parts_ = nullptr;
  bool exact_ = false;
  bool refused_ = false;  // by the sink, which takes no more
  size_t depth_ = 0;
  std::string out_;
};

std::string Json::Encode() const& { return Writer(false).Run(*this); }
std::string Json::Encode() && { return Writer(false, true).Run(*this); }
std::string Json::EncodeIndented() const { return Writer(true).Run(*this); }
std::string Json::EncodeMasked(bool (*masked)(std::string_view), std::string_view mask) const {
  return Writer(masked, mask).Run(*this);
}
size_t Json::EncodedSize() const { return Writer(false).Size(*this); }
size_t Json::ExactEncodedSize() const { return Writer(false).ExactSize(*this); }
std::vector<std::shared_ptr<const std::string>> Json::EncodeInParts() && {
  std::vector<std::shared_ptr<const std::string>> parts;
  Writer(parts).RunInParts(*this);
  return parts;
}
bool Json::EncodeInPieces(size_t piece_bytes,
                          const std::function<bool(std::string_view)>& sink) && {
  return Writer(std::max<size_t>(piece_bytes, 1), sink, true).RunInPieces(*this);
}
bool Json::EncodeInPieces(size_t piece_bytes,
                          const std::function<bool(std::string_view)>& sink) const& {
  return Writer(std::max<size_t>(piece_bytes, 1), sink, false).RunInPieces(*this);
}

}  // namespace loom
