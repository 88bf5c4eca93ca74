#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <typeinfo>
#include <utility>

#include "base/core/duration.h"
#include "base/core/result.h"
#include "base/core/scope_exit.h"
#include "base/core/time.h"

namespace loom {

class Clock;

// Travels with a piece of work and tells it when to give up and on whose behalf it runs. A context
// ends when it is cancelled, when its deadline passes or when the one it was derived from ends.
// Immutable, cheap to copy and thread-safe.
class Context {
 public:
  // A context without values that never ends.
  static Context Background() { return {}; }

  bool Done() const;

  // Succeeds until the context ends; then fails with kCancelled or kDeadline.
  Result<void> Check() const;

  // The earliest deadline that applies, by the clock that it was set on.
  std::optional<Time> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;

  // For std::condition_variable_any, whose waits end with it.
  std::stop_token StopToken() const;

  // Calls `callback` when the context ends, or at once if it has. The callback must not block.
  Subscription OnDone(std::function<void()> callback) const;

  // A context that also ends after `limit` of real time, or of `clock`'s, which must outlive it.
  [[nodiscard]] Context WithTimeout(Duration limit) const;
  [[nodiscard]] Context WithTimeout(Duration limit, Clock& clock) const;

  // A context with the same values that never ends: for work that must outlive its request.
  [[nodiscard]] Context Detached() const;

  // A context with the same values that ends with `other` instead.
  [[nodiscard]] Context EndingWith(const Context& other) const;

  // A context that also carries `value`. The type is the key, so use a struct of your own.
  template <typename T>
  [[nodiscard]] Context With(T value) const {
    return WithValue(typeid(T), std::make_shared<const T>(std::move(value)));
  }

  // The newest value of that type, valid as long as this context; null when there is none.
  template <typename T>
  const T* Get() const {
    return static_cast<const T*>(FindValue(typeid(T)));
  }

 private:
  friend class Canceller;
  class Lifetime;
  struct Value;

  Context WithValue(const std::type_info& type, std::shared_ptr<const void> value) const;
  const void* FindValue(const std::type_info& type) const;
  Context Child() const;

  std::shared_ptr<Lifetime> lifetime_;
  std::shared_ptr<const Value> values_;
};

// Owns a context that can be cancelled, and cancels it when destroyed. Thread-safe.
class Canceller {
 public:
  explicit Canceller(const Context& parent = Context::Background());
  Canceller(Canceller&&) noexcept = default;
  Canceller& operator=(Canceller other) noexcept;
  ~Canceller() { Cancel(); }

  const Context& context() const { return context_; }
  void Cancel() const;

 private:
  Context context_;
};

}  // namespace loom
