#include "base/http/rules.h"

#include <algorithm>
#include <stdexcept>

#include "base/core/regex.h"
#include "base/core/text.h"
#include "base/core/utf8.h"
#include "base/http/wire/url.h"

namespace loom::http {
namespace {

double SizeOf(const Json& value) {
  if (value.IsNumber()) return value.Double();
  return static_cast<double>(value.IsString() ? CountChars(value.String()) : value.size());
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

// Text of NUL alone, which is stored as empty text, is as good as none.
bool IsNulOnly(const Json& value) {
  return value.IsString() && std::ranges::all_of(value.String(), [](char c) { return c == '\0'; });
}

bool Keeps(const Constraint& constraint, const Json& value, bool empty) {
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
      return IsOneOf(value.LenientString(), SplitWords(constraint.words));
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
      return IsNumeric(value.LenientString());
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

  const Json value = is_required && empty ? Json() : field->codec->write(member);
  if (Keeps(constraint, value, empty)) return;
  violations_.push_back(
      {.field = field->name, .constraint = constraint, .numeric = value.IsNumber()});
}

}  // namespace loom::http
