// Json values to text.

#include <utility>

#include "base/core/utf8.h"
#include "base/json/escaped_text.h"
#include "base/json/value.h"

namespace loom {

class Json::Writer {
 public:
  explicit Writer(bool indented, bool releasing = false)
      : indented_(indented), releasing_(releasing) {}
  Writer(bool (*masked)(std::string_view), std::string_view mask)
      : indented_(false), releasing_(false), masked_(masked), mask_(mask) {}

  std::string Run(const Json& value) && {
    // Sized once, so that a long text is not copied again each time the output outgrows itself.
    out_.reserve(Measure(value));
    Write(value);
    // Structure is ASCII and never joins a broken sequence, so one pass repairs every string.
    return IsValidUtf8(out_) ? std::move(out_) : RepairUtf8(out_);
  }

  size_t Size(const Json& value) const { return Measure(value); }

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
      case Kind::kRaw:
        return std::get<Raw>(value.value_).text.size();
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

  static size_t MeasureString(std::string_view text) { return json::EscapedSize(text) + 2; }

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
        WriteString(std::get<std::string>(value.value_));
        Release(std::get<std::string>(value.value_));
        break;
      case Kind::kArray:
        WriteEnclosed('[', value.items(), ']');
        break;
      case Kind::kObject:
        WriteEnclosed('{', value.members(), '}');
        break;
      case Kind::kRaw:
        out_ += std::get<Raw>(value.value_).text;
        Release(std::get<Raw>(value.value_).text);
        break;
    }
  }

  // Only a writer of a value that its caller gives up releases, so the value is not const.
  void Release(const std::string& text) const {
    if (releasing_) std::string().swap(const_cast<std::string&>(text));
  }

  void Write(const Member& member) {
    WriteString(member.key);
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
      if (&element != elements.data()) out_ += ',';
      BreakLine();
      Write(element);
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

  void WriteString(std::string_view text) {
    out_ += '"';
    json::AppendEscaped(text, out_);
    out_ += '"';
  }

  const bool indented_;
  const bool releasing_;
  bool (*const masked_)(std::string_view) = nullptr;
  const std::string_view mask_;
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

}  // namespace loom
