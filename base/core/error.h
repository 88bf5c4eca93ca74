#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace loom {

// The failures that callers all over the system tell apart.
// kRefusedInput: see RefusedInput.
enum class ErrorKind {
  kOther,
  kNotFound,
  kAlreadyExists,
  kCancelled,
  kDeadline,
  kUniqueViolation,
  kRefusedInput
};

// A failure of one package that its callers tell apart. Its address is its identity:
//
//   inline constexpr Sentinel kErrQueueFull{"queue is full"};
//   return Error(kErrQueueFull);
//   if (error.Is(kErrQueueFull)) ...
struct Sentinel {
  consteval explicit Sentinel(std::string_view sentence) : text(sentence) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  std::string_view text;
};

// What an API answer says about a failure.
struct AppDetail {
  int code = 0;
  std::string message;
};

// An immutable failure: a text and the failures that caused it. Kinds, sentinels and API codes are
// found through any amount of wrapping. Cheap to copy and safe to share between threads.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string text);
  Error(ErrorKind kind, std::string text);
  explicit Error(const Sentinel& sentinel);

  // The whole sentence, the texts of its causes included.
  const std::string& text() const;

  bool Is(ErrorKind kind) const;
  bool Is(const Sentinel& sentinel) const;

  // The outermost API code and message in the chain; null when there is none.
  const AppDetail* app() const;

  // The code and message of the outermost RefusedInput in the chain; null when there is none.
  const AppDetail* refusal() const;

  // Whether this very error was made by AppError, rather than wrapped around one that was.
  bool IsAppError() const;

  // Returns "<context>: <this error's text>".
  template <typename... Args>
  Error Wrap(fmt::format_string<Args...> context, Args&&... args) const {
    return Reword(fmt::format(context, std::forward<Args>(args)...) + ": " + text());
  }

  // Returns an error with another text that is still caused by this one.
  Error Reword(std::string text) const;

 private:
  struct Node;
  explicit Error(Node node);

  friend Error AppError(int code, std::string message);
  friend Error AppError(int code, std::string message, const Error& cause);
  friend Error RefusedInput(int code, std::string message);
  friend Error JoinErrors(std::span<const Error> errors, std::string_view separator);

  std::shared_ptr<const Node> node_;
};

// A failure that reaches the API's caller with its own code and message.
Error AppError(int code, std::string message);
Error AppError(int code, std::string message, const Error& cause);

// An AppError of kind kRefusedInput: what the caller gave, refused by a layer below the one that
// speaks to the caller. It answers with its own code and message however much context wraps it.
Error RefusedInput(int code, std::string message);

// One failure caused by all of `errors`.
Error JoinErrors(std::span<const Error> errors, std::string_view separator = "\n");

// Formats a new failure. Errors among the arguments lend only their text; use Wrap to keep a cause.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Formats a failure that is `sentinel` and reads "<sentinel's text>: <detail>".
template <typename... Args>
Error Errorf(const Sentinel& sentinel, fmt::format_string<Args...> detail, Args&&... args) {
  return Error(sentinel).Reword(
      fmt::format("{}: {}", sentinel.text, fmt::format(detail, std::forward<Args>(args)...)));
}

// Formats an AppError.
template <typename... Args>
Error AppErrorf(int code, fmt::format_string<Args...> message, Args&&... args) {
  return AppError(code, fmt::format(message, std::forward<Args>(args)...));
}

}  // namespace loom

template <>
struct fmt::formatter<loom::Error> : fmt::formatter<std::string_view> {
  auto format(const loom::Error& error, auto& out) const {
    return formatter<std::string_view>::format(error.text(), out);
  }
};
