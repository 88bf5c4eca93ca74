#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace loom::http {

// The header fields of a request or an answer, in the order and spelling in which they were given.
// Names are compared without regard to letter case, and one name may occur several times.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // The first value of `name`, or empty text. The view lasts until the headers are changed.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Replaces every value of `name`.
  void Set(std::string_view name, std::string_view value);
  // Keeps the values that `name` already has.
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// Whether the field can be sent as it is: the name is a token and the value holds no control
// character that could start another field.
bool IsValidHeader(std::string_view name, std::string_view value);

}  // namespace loom::http
