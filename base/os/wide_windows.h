// Windows speaks UTF-16 where the rest of the program speaks UTF-8. For *_windows.cpp files only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/core/result.h"

namespace loom::os {

// Invalid UTF-8 or UTF-16 becomes U+FFFD, as the system does.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// Words a failure of the system, such as GetLastError()'s, as SystemError does for errno.
Error WindowsError(std::string_view operation, std::string_view path, DWORD code);
Error LastWindowsError(std::string_view operation, std::string_view path);

// Owns a kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  bool is_open() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace loom::os
