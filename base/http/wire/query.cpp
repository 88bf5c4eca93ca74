/*
 * Turns form-encoded text into a list of decoded pairs and back. Parse splits on the raw
 * delimiters before it unescapes, and Encode escapes before it joins, so an "&" or "=" inside a
 * value survives the round trip.
 */
#include "base/http/wire/query.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "base/http/wire/escape.h"

namespace loom::http {

Query::Query(std::initializer_list<Parameter> parameters) : parameters_(parameters) {}

Query Query::Parse(std::string_view encoded) {
  Query query;
  for (const auto piece : std::views::split(encoded, '&')) {
    const std::string_view pair(piece.begin(), piece.end());
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    // Without "=", `equals` is npos and substr gives the whole pair: "flag" becomes a name with an
    // empty value. "q=x=y" splits at the first "=" into "q" and "x=y".
    auto name = QueryUnescape(pair.substr(0, equals));
    auto value = QueryUnescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (name && value) query.Add(std::move(*name), std::move(*value));
  }
  return query;
}

std::string Query::Encode() const {
  std::vector<Parameter> sorted = parameters_;
  // Stable, so that the values of a repeated name keep their order.
  std::ranges::stable_sort(sorted, {}, &Parameter::name);
  std::string encoded;
  for (const auto& [name, value] : sorted) {
    // Even an empty name and value write "=", so the text is empty only before the first pair.
    if (!encoded.empty()) encoded += '&';
    encoded += QueryEscape(name) + '=' + QueryEscape(value);
  }
  return encoded;
}

std::string_view Query::Get(std::string_view name) const {
  const auto parameter = std::ranges::find(parameters_, name, &Parameter::name);
  return parameter == parameters_.end() ? std::string_view() : parameter->value;
}

std::vector<std::string> Query::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const Parameter& parameter : parameters_) {
    if (parameter.name == name) values.push_back(parameter.value);
  }
  return values;
}

bool Query::Has(std::string_view name) const {
  return std::ranges::find(parameters_, name, &Parameter::name) != parameters_.end();
}

void Query::Set(std::string name, std::string value) {
  std::erase_if(parameters_, [&](const Parameter& parameter) { return parameter.name == name; });
  Add(std::move(name), std::move(value));
}

void Query::Add(std::string name, std::string value) {
  parameters_.push_back({std::move(name), std::move(value)});
}

}  // namespace loom::http
