/*
 * Gives contexts a shared lifetime that ends once, by cancellation or deadline, and a chain of
 * typed values. A derived context is a copy with one of the two replaced. An end travels from
 * parent to child through stop callbacks, not back up.
 */
#include "base/core/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/core/clock.h"

namespace loom {

class Context::Lifetime {
 public:
  explicit Lifetime(std::shared_ptr<Lifetime> parent) : parent_(std::move(parent)) {
    if (!parent_) return;
    deadline_ = parent_->deadline_;
    // Runs at once, inside the constructor, if the parent has already ended, so the child starts
    // out ended for the same reason.
    parent_link_.emplace(parent_->token(), [this] { End(parent_->reason()); });
  }

  // Only before the lifetime is shared.
  void EndAfter(Duration limit, Clock& clock) {
    const Time due = clock.Now() + limit;
    // A child can only shorten the deadline: under a parent due in 10 s, a limit of 30 s leaves 10
    // s, and the parent's end arrives through the link.
    deadline_ = std::min(due, deadline_.value_or(due));
    if (limit <= 0s) return End(ErrorKind::kDeadline);
    timer_ = clock.After(limit, [this] { End(ErrorKind::kDeadline); });
  }

  void End(ErrorKind reason) {
    ErrorKind unset = kRunning;
    // The first reason stays, so a cancel after the deadline changes nothing. It is stored before
    // the stop request, whose callbacks read it to end the children.
    reason_.compare_exchange_strong(unset, reason);
    // A copy, because a callback may release the last reference to this lifetime.
    std::stop_source(source_).request_stop();
  }

  bool ended() const { return reason_ != kRunning; }
  ErrorKind reason() const { return reason_; }
  std::stop_token token() const { return source_.get_token(); }
  std::optional<Time> deadline() const { return deadline_; }

 private:
  // Marks a lifetime as running, so End() must not be given kOther: ended() would stay false.
  static constexpr ErrorKind kRunning = ErrorKind::kOther;

  std::stop_source source_;
  std::atomic<ErrorKind> reason_ = kRunning;
  std::optional<Time> deadline_;
  std::shared_ptr<Lifetime> parent_;
  // Last, so that they are disarmed before anything that they touch is destroyed.
  std::optional<std::stop_callback<std::function<void()>>> parent_link_;
  Subscription timer_;
};

struct Context::Value {
  const std::type_info& type;
  std::shared_ptr<const void> value;
  std::shared_ptr<const Value> older;
};

bool Context::Done() const { return lifetime_ && lifetime_->ended(); }

Result<void> Context::Check() const {
  if (!Done()) return {};
  return lifetime_->reason() == ErrorKind::kDeadline
             ? Error(ErrorKind::kDeadline, "context deadline exceeded")
             : Error(ErrorKind::kCancelled, "context canceled");
}

std::optional<Time> Context::Deadline() const {
  return lifetime_ ? lifetime_->deadline() : std::nullopt;
}

void Context::Wait() const {
  std::mutex mutex;
  std::unique_lock lock(mutex);
  // The predicate is always false, so only the stop token ends the wait; without a lifetime the
  // token is empty and this blocks forever.
  std::condition_variable_any().wait(lock, StopToken(), [] { return false; });
}

std::stop_token Context::StopToken() const {
  return lifetime_ ? lifetime_->token() : std::stop_token();
}

Subscription Context::OnDone(std::function<void()> callback) const {
  if (!lifetime_) return {};
  // On the heap because a stop_callback cannot be moved. If the context has already ended, the
  // callback runs here, before the return.
  auto armed = std::make_unique<std::stop_callback<std::function<void()>>>(lifetime_->token(),
                                                                           std::move(callback));
  return Subscription(
      [lifetime = lifetime_, armed = std::move(armed)]() mutable { armed.reset(); });
}

Context Context::WithTimeout(Duration limit) const { return WithTimeout(limit, SystemClock()); }

Context Context::WithTimeout(Duration limit, Clock& clock) const {
  Context child = Child();
  child.lifetime_->EndAfter(limit, clock);
  return child;
}

Context Context::Detached() const { return EndingWith(Background()); }

Context Context::EndingWith(const Context& other) const {
  Context derived = *this;
  // Only the end and the deadline come from `other`; the values stay this context's.
  derived.lifetime_ = other.lifetime_;
  return derived;
}

Context Context::WithValue(const std::type_info& type, std::shared_ptr<const void> value) const {
  Context derived = *this;
  derived.values_ = std::make_shared<const Value>(Value{type, std::move(value), values_});
  return derived;
}

const void* Context::FindValue(const std::type_info& type) const {
  // Newest first, so a value hides older ones of its type.
  for (const Value* entry = values_.get(); entry != nullptr; entry = entry->older.get()) {
    if (entry->type == type) return entry->value.get();
  }
  return nullptr;
}

Context Context::Child() const {
  Context child = *this;
  child.lifetime_ = std::make_shared<Lifetime>(lifetime_);
  return child;
}

Canceller::Canceller(const Context& parent) : context_(parent.Child()) {}

Canceller& Canceller::operator=(Canceller other) noexcept {
  std::swap(context_, other.context_);
  return *this;
}

void Canceller::Cancel() const {
  // Ends the child made in the constructor and what derives from it, not the parent.
  if (context_.lifetime_) context_.lifetime_->End(ErrorKind::kCancelled);
}

}  // namespace loom
