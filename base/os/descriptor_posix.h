/*
 * Closes a descriptor when its owner goes away; -1 marks an owner that holds none.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace loom::os {

// Owns a file descriptor. For *_posix.cpp files only.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int number) : number_(number) {}
  // The source is left at -1, or both destructors would close the same number.
  Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  // The by-value parameter takes the old number away and closes it on return.
  Descriptor& operator=(Descriptor other) noexcept {
    std::swap(number_, other.number_);
    return *this;
  }
  ~Descriptor() {
    if (is_open()) close(number_);
  }

  bool is_open() const { return number_ >= 0; }
  int get() const { return number_; }
  // From here on the caller must close the number.
  int release() { return std::exchange(number_, -1); }

 private:
  int number_ = -1;
};

}  // namespace loom::os
