/*
 * Reads the text of one database cell into a member. A NULL cell gives empty text, false, 0 or a
 * default Time, and text that cannot be read to its end is a failure that quotes it. The number
 * overloads share ReadNumber; times go through TimeReader, which eats its text from the front, so
 * its parts must be tried in the order in which they are written.
 */
#include <charconv>
#include <chrono>

#include "base/core/number.h"
#include "base/core/text.h"
#include "base/db/value.h"

namespace loom::db {
namespace {

Error Unreadable(std::string_view text, std::string_view kind) {
  return Errorf("cannot read {} as {}", Quote(text), kind);
}

template <typename Number>
Result<void> ReadNumber(Cell cell, Number& target) {
  const std::string_view text = cell.value_or("0");
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), target);
  // A whole number may come from a decimal column, as "12.00".
  const std::string_view rest = text.substr(end - text.data());
  // For an integer "12.00" leaves ".00", which trims to "." and passes, while "12.50" leaves ".5"
  // and is refused.
  const bool complete = rest.empty() || TrimRight(rest, "0") == ".";
  if (failure == std::errc() && complete) return {};
  return Unreadable(text, std::integral<Number> ? "an integer of this size" : "a number");
}

// Reads "2024-05-01", which " 08:00:00", ".25", "+08", ":05", ":43" and " BC" may follow in turn.
// Without an offset the time is in UTC.
class TimeReader {
 public:
  explicit TimeReader(std::string_view text) : rest_(text) {}

  std::optional<Time> Read() {
    CivilTime civil;
    if (!Number("", civil.year) || !Number("-", civil.month) || !Number("-", civil.day)) return {};
    if (Number(" ", civil.hour) || Number("T", civil.hour)) {
      if (!Number(":", civil.minute) || !Number(":", civil.second)) return {};
      civil.nanosecond = Fraction();
    }
    const Duration offset = Offset();
    // There is no year 0 in this notation: 1 BC is year 0 of the civil count, and 44 BC is -43.
    if (Skip(" BC")) civil.year = 1 - civil.year;
    if (!rest_.empty()) return {};
    // The clock time is first taken as UTC, then moved: 08:00 at +08 is 00:00 UTC.
    return Time::FromCivil(civil, Zone::Utc()) - offset;
  }

 private:
  bool Skip(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  // Consumes nothing unless both the prefix and a number are there.
  bool Number(std::string_view prefix, int& number) {
    if (!rest_.starts_with(prefix)) return false;
    const auto [end, failure] =
        std::from_chars(rest_.data() + prefix.size(), rest_.data() + rest_.size(), number);
    if (failure != std::errc()) return false;
    rest_.remove_prefix(end - rest_.data());
    return true;
  }

  int Fraction() {
    int nanoseconds = 0;
    if (!Skip(".")) return nanoseconds;
    // ".25" gives 200,000,000 + 50,000,000. After nine digits the weight is 0, so further ones are
    // consumed but add nothing.
    for (int weight = 100'000'000; !rest_.empty() && IsAsciiDigit(rest_.front()); weight /= 10) {
      nanoseconds += (rest_.front() - '0') * weight;
      rest_.remove_prefix(1);
    }
    return nanoseconds;
  }

  Duration Offset() {
    // The sign is kept apart since it covers the minutes and seconds too: "-03:30" is minus three
    // and a half hours, and "-00:30" would lose it in the hours.
    const bool west = rest_.starts_with('-');
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (Skip("Z") || !Number(west ? "-" : "+", hours)) return {};
    if (Number(":", minutes)) Number(":", seconds);
    const Duration offset = hours * 1h + minutes * 1min + seconds * 1s;
    return west ? -offset : offset;
  }

  std::string_view rest_;
};

}  // namespace

Result<void> ReadCell(Cell cell, std::string& target) {
  target = cell.value_or("");
  return {};
}

Result<void> ReadCell(Cell cell, bool& target) {
  // NULL gives false, not nullopt, so the failure below is reached only with a text in the cell.
  const std::optional<bool> flag = cell ? ParseBool(*cell) : false;
  if (!flag) return Unreadable(*cell, "a truth value");
  target = *flag;
  return {};
}

Result<void> ReadCell(Cell cell, int& target) { return ReadNumber(cell, target); }
Result<void> ReadCell(Cell cell, int64_t& target) { return ReadNumber(cell, target); }
Result<void> ReadCell(Cell cell, uint64_t& target) { return ReadNumber(cell, target); }
Result<void> ReadCell(Cell cell, double& target) { return ReadNumber(cell, target); }

Result<void> ReadCell(Cell cell, Time& target) {
  const std::optional<Time> time = cell ? TimeReader(*cell).Read() : Time();
  if (!time) return Unreadable(*cell, "a time");
  target = *time;
  return {};
}

}  // namespace loom::db
