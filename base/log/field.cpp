#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/core/utf8.h"
#include "base/log/log.h"

namespace loom::log {
namespace {

// A text that a caller sent may be megabytes long; a record keeps its beginning and how much more
// there was, so that one value cannot make a line of the log as long.
constexpr size_t kMostLoggedBytes = 64 << 10;

std::string Logged(std::string_view text) {
  if (text.size() <= kMostLoggedBytes) return std::string(text);
  const size_t kept = FloorCharBoundary(text, kMostLoggedBytes);
  return fmt::format("{}…({} bytes more)", text.substr(0, kept), text.size() - kept);
}

}  // namespace

Field::Field(std::string_view name, std::string_view text) : key(name), value(Logged(text)) {}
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
