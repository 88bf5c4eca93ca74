#include "base/http/rules.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/http/wire/url.h"

namespace loom::http {
namespace {

// A member as the rules see it: a text member is read where it lies, so that a long text is not
// copied to be measured, and a list or map by the count of its entries; any other member as its
// JSON form, whose text, if it is one, is `own`.
class Checked {
 public:
  explicit Checked(const std::string* member) : text_(member) {}
  explicit Checked(size_t entries) : entries_(entries) {}
  explicit Checked(Json value) {
    if (value.IsString()) {
      own_ = value.String();
      text_ = &own_;
    } else {
      json_ = std::move(value);
    }
  }
  Checked(const Checked&) = delete;
  Checked& operator=(const Checked&) = delete;

  bool IsText() const { return text_ != nullptr; }
  bool IsNumber() const { return !IsText() && json_.IsNumber(); }
  double Number() const { return json_.Double(); }
  size_t Entries() const { return entries_.value_or(json_.size()); }
  // Empty unless the member is a text.
  std::string_view String() const { return IsText() ? std::string_view(*text_) : ""; }
  std::string LenientString() const { return IsText() ? *text_ : json_.LenientString(); }

 private:
  const std::string* text_ = nullptr;
  std::string own_;
  Json json_;
  std::optional<size_t> entries_;
};

double SizeOf(const Checked& value) {
  if (value.IsNumber()) return value.Number();
  return static_cast<double>(value.IsText() ? CountChars(value.String()) : value.Entries());
}

bool IsEmail(std::string_view text) {
  static const Regex kEmail(R"(^[\pL\pN!#$%&'*+/=?^_`{|}~-]+(\.[\pL\pN!#$%&'*+/=?^_`{|}~-]+)*)"
                            R"(@([\pL\pN]([\pL\pN._~-]*[\pL\pN])?\.)+\pL([\pL\pN-]*\pL)?\.?$)");
  return kEmail.Matches(text);
}

bool IsAbsoluteUrl(std::string_view text) {
  const auto url = Url::Parse(text);
  return url && !url->scheme.empty() && !(url->host.empty() && url->path.empty());
}

bool IsUuid(std::string_view text) {
  static const Regex kUuid("^[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$");
  return kUuid.Matches(text);
}

bool IsNumeric(std::string_view text) {
  static const Regex kNumeric(R"(^[-+]?[0-9]+(\.[0-9]+)?$)");
  return kNumeric.Matches(text);
}

// The text that a text member, or an optional one that holds a text, holds where it lies.
const std::string* HeldText(const json::Codec& codec, const void* member) {
  if (codec.shape == json::Shape::kString) return static_cast<const std::string*>(member);
  if (codec.shape != json::Shape::kOptional || codec.element->shape != json::Shape::kString) {
    return nullptr;
  }
  const auto& held = *static_cast<const std::optional<std::string>*>(member);
  return held ? &*held : nullptr;
}

// Whether the member is a list, map or object, or an object kept as its text, present or not.
bool IsContainer(const json::Codec& codec) {
  const json::Codec& inner = codec.shape == json::Shape::kOptional ? *codec.element : codec;
  return inner.shape == json::Shape::kList || inner.shape == json::Shape::kMap ||
         inner.shape == json::Shape::kStruct || inner.shape == json::Shape::kEncodedObject;
}

// Text of NUL alone, which is stored as empty text, is as good as none.
bool IsNulOnly(const Checked& value) {
  return value.IsText() && std::ranges::all_of(value.String(), [](char c) { return c == '\0'; });
}

bool Keeps(const Constraint& constraint, const Checked& value, bool empty) {
  switch (constraint.rule) {
    case Rule::kRequired:
      return !empty && !IsNulOnly(value);
    case Rule::kMin:
    case Rule::kGte:
      return SizeOf(value) >= constraint.bound;
    case Rule::kMax:
    case Rule::kLte:
      return SizeOf(value) <= constraint.bound;
    case Rule::kLen:
      return SizeOf(value) == constraint.bound;
    case Rule::kGt:
      return SizeOf(value) > constraint.bound;
    case Rule::kLt:
      return SizeOf(value) < constraint.bound;
    case Rule::kOneOf:
      return value.IsText() ? IsOneOf(value.String(), SplitWords(constraint.words))
                            : IsOneOf(value.LenientString(), SplitWords(constraint.words));
    case Rule::kEmail:
      return IsEmail(value.String());
    case Rule::kUrl:
      return IsAbsoluteUrl(value.String());
    case Rule::kUuid:
      return IsUuid(value.String());
    case Rule::kAlpha:
      return !empty && std::ranges::all_of(value.String(), IsAsciiLetter);
    case Rule::kAlphanum:
      return !empty && std::ranges::all_of(value.String(), IsAsciiAlnum);
    case Rule::kNumeric:
      return IsNumeric(value.IsText() ? value.String() : value.LenientString());
  }
  return false;
}

}  // namespace

void Validator::Check(const void* member, const Constraint& constraint) {
  const json::Field* field = schema_.FindMember(body_, member);
  if (field == nullptr) throw std::logic_error("a rule names a member that is no JSON field");
  if (std::ranges::find(violations_, field->name, &Violation::field) != violations_.end()) return;

  const bool empty = field->codec->is_empty(member);
  const bool is_required = constraint.rule == Rule::kRequired;
  const bool is_optional = field->codec->shape == json::Shape::kOptional;
  if (empty && (skip_empty_ || (is_optional && !is_required))) return;
  // A list, map or object that is there keeps the rule; it is not written out to be looked at.
  if (is_required && !empty && IsContainer(*field->codec)) return;

  const std::string* text = HeldText(*field->codec, member);
  // Only a list's or map's JSON form is matched against words.
  const bool counted = field->codec->count != nullptr && constraint.rule != Rule::kOneOf &&
                       constraint.rule != Rule::kNumeric && !(is_required && empty);
  const Checked value = text != nullptr ? Checked(text)
                        : counted
                            ? Checked(field->codec->count(member))
                            : Checked(is_required && empty ? Json() : field->codec->write(member));
  if (Keeps(constraint, value, empty)) return;
  violations_.push_back(
      {.field = field->name, .constraint = constraint, .numeric = value.IsNumber()});
}

}  // namespace loom::http
