#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log/log.h"

namespace loom::log {

Field::Field(std::string_view name, std::string_view text) : key(name), value(std::string(text)) {}
Field::Field(std::string_view name, const loom::Error& error) : Field(name, error.text()) {}
Field::Field(std::string_view name, Time time) : Field(name, time.Rfc3339()) {}
Field::Field(std::string_view name, Duration duration) : key(name), value(duration) {}
Field::Field(std::string_view name, std::vector<std::string> texts)
    : key(name), value(std::move(texts)) {}

Field::Field(Widened, std::string_view name, bool flag) : key(name), value(flag) {}
Field::Field(Widened, std::string_view name, int64_t number) : key(name), value(number) {}
Field::Field(Widened, std::string_view name, uint64_t number) : key(name), value(number) {}
Field::Field(Widened, std::string_view name, double number) : key(name), value(number) {}

Field::Field(const Field& other) = default;
Field::Field(Field&& other) noexcept = default;
Field& Field::operator=(const Field& other) = default;
Field& Field::operator=(Field&& other) noexcept = default;
Field::~Field() = default;

}  // namespace loom::log
