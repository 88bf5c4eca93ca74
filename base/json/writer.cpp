// Json values to text.

#include <iterator>
#include <utility>

#include "base/core/utf8.h"
#include "base/json/value.h"

namespace loom {

class Json::Writer {
 public:
  explicit Writer(bool indented) : indented_(indented) {}

  std::string Run(const Json& value) && {
    Write(value);
    // Structure is ASCII and never joins a broken sequence, so one pass repairs every string.
    return IsValidUtf8(out_) ? std::move(out_) : RepairUtf8(out_);
  }

 private:
  static constexpr size_t kIndentWidth = 2;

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
        break;
      case Kind::kArray:
        WriteEnclosed('[', value.items(), ']');
        break;
      case Kind::kObject:
        WriteEnclosed('{', value.members(), '}');
        break;
      case Kind::kRaw:
        out_ += std::get<Raw>(value.value_).text;
        break;
    }
  }

  void Write(const Member& member) {
    WriteString(member.key);
    out_ += indented_ ? ": " : ":";
    Write(member.value);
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
    size_t pending = 0;
    for (size_t at = 0; at < text.size(); ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte >= ' ' && byte != '"' && byte != '\\') continue;
      out_ += text.substr(pending, at - pending);
      WriteEscaped(byte);
      pending = at + 1;
    }
    out_ += text.substr(pending);
    out_ += '"';
  }

  void WriteEscaped(unsigned char byte) {
    constexpr std::string_view kSpecial = "\"\\\b\f\n\r\t";
    constexpr std::string_view kLetters = "\"\\bfnrt";
    out_ += '\\';
    if (const size_t at = kSpecial.find(static_cast<char>(byte)); at != std::string_view::npos) {
      out_ += kLetters[at];
    } else {
      fmt::format_to(std::back_inserter(out_), "u{:04x}", byte);
    }
  }

  const bool indented_;
  size_t depth_ = 0;
  std::string out_;
};

std::string Json::Encode() const { return Writer(false).Run(*this); }
std::string Json::EncodeIndented() const { return Writer(true).Run(*this); }

}  // namespace loom
