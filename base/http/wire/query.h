#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace loom::http {

// The decoded parameters of a query string or an "application/x-www-form-urlencoded" body, in the
// order given. Names are case-sensitive, and one name may occur several times.
class Query {
 public:
  struct Parameter {
    std::string name;
    std::string value;
  };

  Query() = default;
  Query(std::initializer_list<Parameter> parameters);

  // Reads "a=1&b=2" (without the "?"). A pair with a malformed escape is left out.
  static Query Parse(std::string_view encoded);

  // The wire form, sorted by name so that equal queries are spelled alike.
  std::string Encode() const;

  // The first value of `name`, or empty text. The view lasts until the query is changed.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Replaces every value of `name`.
  void Set(std::string name, std::string value);
  // Keeps the values that `name` already has.
  void Add(std::string name, std::string value);

  bool empty() const { return parameters_.empty(); }
  auto begin() const { return parameters_.begin(); }
  auto end() const { return parameters_.end(); }

 private:
  std::vector<Parameter> parameters_;
};

}  // namespace loom::http
