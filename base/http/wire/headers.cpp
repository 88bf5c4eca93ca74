/*
 * Keeps the fields in a flat list that lookups scan from the front, comparing names through the
 * one predicate that Named builds. Set removes and then appends, so a replaced field moves to the
 * end. Storing a field does not validate it: IsValidHeader is a separate test for the caller.
 */
#include "base/http/wire/headers.h"

#include <algorithm>
#include <utility>

#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/ci_string.hpp>

namespace loom::http {
namespace {

// The predicate holds a view, so the text behind `name` must outlive it.
auto Named(std::string_view name) {
  return [name](const Headers::Field& field) {
    return boost::urls::grammar::ci_is_equal(field.name, name);
  };
}

bool IsTokenCharacter(char c) {
  return boost::urls::grammar::alnum_chars(c) || std::string_view("!#$%&'*+-.^_`|~").contains(c);
}

// Unsigned, so that UTF-8 bytes compare above the blank and pass, while CR, LF and NUL fall below
// it.
bool IsValueCharacter(unsigned char c) { return c == '\t' || (c >= ' ' && c != 0x7f); }

}  // namespace

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

std::string_view Headers::Get(std::string_view name) const {
  const auto field = std::ranges::find_if(fields_, Named(name));
  return field == fields_.end() ? std::string_view() : field->value;
}

std::vector<std::string> Headers::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const Field& field : fields_) {
    if (Named(name)(field)) values.push_back(field.value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const { return std::ranges::any_of(fields_, Named(name)); }

void Headers::Set(std::string_view name, std::string_view value) {
  Field field{std::string(name), std::string(value)};  // the views may point into `fields_`
  Remove(field.name);
  fields_.push_back(std::move(field));
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back({std::string(name), std::string(value)});
}

void Headers::Remove(std::string_view name) { std::erase_if(fields_, Named(name)); }

bool IsValidHeader(std::string_view name, std::string_view value) {
  // all_of holds for empty text, so the name needs its own test; an empty value is valid.
  return !name.empty() && std::ranges::all_of(name, IsTokenCharacter) &&
         std::ranges::all_of(value, IsValueCharacter);
}

}  // namespace loom::http
