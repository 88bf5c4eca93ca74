/*
 * Writes and reads the dates of HTTP headers, to the second and in GMT. Writing uses its own
 * tables of English names, and reading uses the classic locale, so the program's locale affects
 * neither. `ParseHttpDate` tries one form after another through `ParseAs`, and the first that fits
 * wins.
 */
#include "base/http/http_date.h"

#include <array>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include <fmt/format.h>

namespace loom::http {

namespace chrono = std::chrono;

namespace {

std::optional<chrono::sys_seconds> ParseAs(const char* form, std::string_view text) {
  std::istringstream input{std::string(text)};
  input.imbue(std::locale::classic());
  std::tm parts{};
  if (!(input >> std::get_time(&parts, form))) return std::nullopt;
  // `tm` counts years from 1900 and months from 0, so 94 and 10 become November 1994. `ok()` then
  // turns away days that the month lacks, such as 31 February.
  const auto date = chrono::year(parts.tm_year + 1900) / (parts.tm_mon + 1) / parts.tm_mday;
  if (!date.ok()) return std::nullopt;
  return chrono::sys_days(date) + chrono::hours(parts.tm_hour) + chrono::minutes(parts.tm_min) +
         chrono::seconds(parts.tm_sec);
}

}  // namespace

std::string FormatHttpDate(chrono::sys_seconds time) {
  static constexpr std::array kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down, not towards zero, so that one second before 1970 falls on 31 December 1969 at
  // 23:59:59.
  const auto day = chrono::floor<chrono::days>(time);
  const chrono::year_month_day date(day);
  const chrono::hh_mm_ss clock(time - day);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                     kWeekdays.at(chrono::weekday(day).c_encoding()), unsigned{date.day()},
                     kMonths.at(unsigned{date.month()} - 1), int{date.year()},
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<chrono::sys_seconds> ParseHttpDate(std::string_view text) {
  for (const char* form :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    if (const auto time = ParseAs(form, text)) return time;
  }
  return std::nullopt;
}

}  // namespace loom::http
