#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core/duration.h"
#include "base/core/result.h"
#include "base/core/time.h"

// The process-wide structured logger. Thread-safe.
//
//   log::Warn("round failed", {{"project_id", project_id}, {"error", result.error()}});
namespace loom::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kPanic, kDisabled };

// A named value of a record.
struct Field {
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool, Duration,
                             std::vector<std::string>>;

  Field(std::string_view name, std::string_view text);
  Field(std::string_view name, const loom::Error& error);
  Field(std::string_view name, Time time);
  Field(std::string_view name, Duration duration);
  Field(std::string_view name, std::vector<std::string> texts);
  template <typename Number>
    requires std::is_arithmetic_v<Number>
  Field(std::string_view name, Number number) : Field(Widened(), name, Widen(number)) {}

  // Out of line, so that the variant's code is compiled once.
  Field(const Field& other);
  Field(Field&& other) noexcept;
  Field& operator=(const Field& other);
  Field& operator=(Field&& other) noexcept;
  ~Field();

  std::string key;
  Value value;

 private:
  struct Widened {};

  static bool Widen(bool flag) { return flag; }
  static int64_t Widen(std::signed_integral auto number) { return number; }
  static uint64_t Widen(std::unsigned_integral auto number) { return number; }
  static double Widen(std::floating_point auto number) { return number; }

  Field(Widened, std::string_view name, bool flag);
  Field(Widened, std::string_view name, int64_t number);
  Field(Widened, std::string_view name, uint64_t number);
  Field(Widened, std::string_view name, double number);
};

using Fields = std::initializer_list<Field>;
using Caller = std::source_location;

// Whether a record of `level` would be written, for a caller whose fields cost something to build.
bool Enabled(Level level);

// For a level or a list of fields that is chosen at run time.
void Write(Level level, std::string_view message, std::span<const Field> fields,
           Caller caller = Caller::current());

void Debug(std::string_view message, Fields fields = {}, Caller caller = Caller::current());
void Info(std::string_view message, Fields fields = {}, Caller caller = Caller::current());
void Warn(std::string_view message, Fields fields = {}, Caller caller = Caller::current());
void Error(std::string_view message, Fields fields = {}, Caller caller = Caller::current());
// Also ends the process at once, with status 1 and without running destructors.
[[noreturn]] void Fatal(std::string_view message, Fields fields = {},
                        Caller caller = Caller::current());

// Logs the failure of a step that the caller tolerates, with an "error" field added, and returns
// whether the step succeeded:
//
//   log::WarnIfFailed(audit_.Append(ctx, entry), "audit write failed", {{"task_id", id}});
void WriteFailure(Level level, const loom::Error& error, std::string_view message, Fields fields,
                  Caller caller);

template <typename T>
bool WarnIfFailed(const Result<T>& result, std::string_view message, Fields fields = {},
                  Caller caller = Caller::current()) {
  if (!result) WriteFailure(Level::kWarn, result.error(), message, fields, caller);
  return result.has_value();
}

template <typename T>
bool ErrorIfFailed(const Result<T>& result, std::string_view message, Fields fields = {},
                   Caller caller = Caller::current()) {
  if (!result) WriteFailure(Level::kError, result.error(), message, fields, caller);
  return result.has_value();
}

}  // namespace loom::log
