#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/core/context.h"

namespace loom {

// A bounded first-in, first-out queue between threads. After Close nothing more is accepted, and
// what it holds can still be received.
template <typename T>
class Queue {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}

  // Returns false when the queue is full or closed.
  bool TrySend(T item) {
    const std::lock_guard lock(mutex_);
    return Push(std::move(item));
  }

  // Waits for room; returns false when the queue is closed or `ctx` ends first.
  bool Send(const Context& ctx, T item) {
    std::unique_lock lock(mutex_);
    has_room_.wait(lock, ctx.StopToken(), [this] { return closed_ || items_.size() < capacity_; });
    return Push(std::move(item));
  }

  std::optional<T> TryReceive() {
    const std::lock_guard lock(mutex_);
    return Pop();
  }

  // Waits for an item; gives nothing once `ctx` has ended or the queue is closed and empty.
  std::optional<T> Receive(const Context& ctx) {
    std::unique_lock lock(mutex_);
    has_item_.wait(lock, ctx.StopToken(), [this] { return closed_ || !items_.empty(); });
    return ctx.Done() ? std::nullopt : Pop();
  }

  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    has_item_.notify_all();
    has_room_.notify_all();
  }

  bool closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

  size_t size() const {
    const std::lock_guard lock(mutex_);
    return items_.size();
  }

  size_t capacity() const { return capacity_; }

 private:
  bool Push(T&& item) {
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    has_item_.notify_all();
    return true;
  }

  std::optional<T> Pop() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    has_room_.notify_all();
    return item;
  }

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any has_item_;
  std::condition_variable_any has_room_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace loom
