/*
 * Reads and prints times by a pattern. Both directions take the numeric directives from FieldOf,
 * so a field has the same width when read as when printed. Parse lets a TimeScanner eat the text
 * from the front while it walks the pattern; the fields gather in civil_ and become an instant
 * only at the end, because an offset may follow them. Format fixes the offset first and prints
 * each field from that one reading.
 */
#include <cstdlib>
#include <iterator>
#include <optional>

#include "base/core/text.h"
#include "base/core/time.h"
#include "base/core/utf8.h"

namespace loom {
namespace {

constexpr std::string_view kRfc3339Pattern = "%Y-%m-%dT%H:%M:%S%z";

struct NumericField {
  int CivilTime::* member;
  int width;
};

// The member pointer serves the scanner for writing and Format for reading. Directives without a
// plain number, such as z, give nullopt and are handled by the callers.
std::optional<NumericField> FieldOf(char directive) {
  switch (directive) {
    case 'Y':
      return NumericField{&CivilTime::year, 4};
    case 'm':
      return NumericField{&CivilTime::month, 2};
    case 'd':
      return NumericField{&CivilTime::day, 2};
    case 'H':
      return NumericField{&CivilTime::hour, 2};
    case 'M':
      return NumericField{&CivilTime::minute, 2};
    case 'S':
      return NumericField{&CivilTime::second, 2};
    default:
      return std::nullopt;
  }
}

std::string FormatFraction(int nanos) {
  // Nine digits keep the leading zeros before the trailing ones go: 120,000,000 gives ".12" and 1
  // gives ".000000001". Zero is taken apart, as it would leave a lone dot.
  return nanos == 0 ? "" : TrimRight(fmt::format(".{:09}", nanos), "0");
}

std::string FormatOffset(std::chrono::seconds offset) {
  if (offset == 0s) return "Z";
  // The sign is printed from the whole offset, so that 30 minutes west reads "-00:30". Seconds of
  // an offset are dropped.
  const int64_t minutes = std::abs(offset / 1min);
  return fmt::format("{}{:02}:{:02}", offset < 0s ? '-' : '+', minutes / 60, minutes % 60);
}

// Consumes the pieces of a written time from the front of a text.
class TimeScanner {
 public:
  TimeScanner(std::string_view text, Zone zone) : rest_(text), zone_(zone) {}

  std::optional<Time> Scan(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
      const bool is_directive = pattern[i] == '%' && i + 1 < pattern.size();
      // A % at the very end of the pattern counts as a literal. Fields that the pattern does not
      // name keep their defaults, so a date alone means midnight.
      if (!(is_directive ? Directive(pattern[++i]) : Literal(pattern[i]))) return std::nullopt;
    }
    // A reading such as 30 February would come back as another one.
    const bool exists = Time::FromCivil(civil_, Zone::Utc()).Civil(Zone::Utc()) == civil_;
    // The check runs in UTC, so that a clock change in zone_ does not refuse a reading. Text left
    // over, as in "Zx", is an error.
    if (!rest_.empty() || !exists) return std::nullopt;
    return Time::FromCivil(civil_, zone_);
  }

 private:
  bool Directive(char directive) {
    if (directive == 'z') return Offset();
    const std::optional<NumericField> field = FieldOf(directive);
    if (!field || !Number(field->width, civil_.*field->member)) return false;
    // Only seconds may be followed by a dot, and once the dot is eaten at least one digit must
    // come.
    return directive != 'S' || !Literal('.') || Fraction();
  }

  // Takes nothing on a mismatch, which lets Offset try one sign after another.
  bool Literal(char expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Wants exactly `width` digits, so "1" is no month. With width 1 a failure takes nothing, and
  // Fraction stops in front of the offset.
  bool Number(int width, int& value) {
    value = 0;
    for (; width > 0; --width, rest_.remove_prefix(1)) {
      if (rest_.empty() || !IsAsciiDigit(rest_.front())) return false;
      value = value * 10 + (rest_.front() - '0');
    }
    return true;
  }

  bool Fraction() {
    const size_t before = rest_.size();
    // The weight reaches 0 after nine digits, so further digits are read but cut, not rounded.
    // ".5" gives 500,000,000.
    for (int digit = 0, weight = 100'000'000; Number(1, digit); weight /= 10) {
      civil_.nanosecond += digit * weight;
    }
    return rest_.size() < before;
  }

  bool Offset() {
    int hours = 0;
    int minutes = 0;
    // Looked at before Literal eats the sign, which holds for hours and minutes alike: "-05:30" is
    // 330 minutes west.
    const bool west = rest_.starts_with('-');
    const bool read = Literal('Z') || ((Literal('+') || Literal('-')) && Number(2, hours) &&
                                       Literal(':') && Number(2, minutes));
    zone_ = Zone::Fixed((west ? -1 : 1) * (hours * 1h + minutes * 1min));
    return read && hours < 24 && minutes < 60;
  }

  std::string_view rest_;
  Zone zone_;
  CivilTime civil_;
};

}  // namespace

Result<Time> Time::Parse(std::string_view text, std::string_view pattern, Zone zone) {
  if (const std::optional<Time> time = TimeScanner(text, zone).Scan(pattern)) return *time;
  // No time is written in more than a few dozen characters: a long text is quoted cut.
  return Errorf("parsing time {}: not a valid time of the form {}", Quote(Echoed(text)),
                Quote(pattern));
}

// The pattern has %z, so a text without an offset is refused and the default zone of Parse is not
// used.
Result<Time> Time::ParseRfc3339(std::string_view text) { return Parse(text, kRfc3339Pattern); }

std::string Time::Format(std::string_view pattern, Zone zone) const {
  // The zero time reads the same everywhere, so that peers recognise it.
  const std::chrono::seconds offset = IsZero() ? 0s : zone.OffsetAt(seconds_);
  // A fixed zone makes the fields agree with the offset that %z prints.
  const CivilTime civil = Civil(Zone::Fixed(offset));
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
    } else if (const std::optional<NumericField> field = FieldOf(pattern[++i])) {
      fmt::format_to(std::back_inserter(out), "{:0{}}", civil.*field->member, field->width);
    } else if (pattern[i] == 'L') {
      fmt::format_to(std::back_inserter(out), "{:03}", nanos_ / 1'000'000);
    } else if (pattern[i] == 'f') {
      out += FormatFraction(nanos_);
    } else if (pattern[i] == 'z') {
      out += FormatOffset(offset);
    } else {
      // An unknown directive prints its own letter, so "%%" gives "%".
      out += pattern[i];
    }
  }
  return out;
}

std::string Time::Rfc3339(Zone zone) const { return Format(kRfc3339Pattern, zone); }

std::string Time::Rfc3339Nano(Zone zone) const { return Format("%Y-%m-%dT%H:%M:%S%f%z", zone); }

}  // namespace loom
