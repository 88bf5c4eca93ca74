/*
 * Converts text between UTF-8 and the UTF-16 of Windows calls, and turns Windows error codes into
 * Errors. A code with a portable counterpart goes through SystemError, so callers can test its
 * kind as on other systems; the rest carry only the text that Windows has for them.
 */
#include "base/os/wide_windows.h"

#include <system_error>

#include "base/core/text.h"
#include "base/os/system_error.h"

namespace loom::os {
namespace {

std::errc GenericCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_MOD_NOT_FOUND:
      return std::errc::no_such_file_or_directory;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return std::errc::file_exists;
    case ERROR_ACCESS_DENIED:
    // A file that another process holds open or locked is reported as permission denied, which is
    // not among the failures marked kErrMayPass.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::errc::permission_denied;
    case ERROR_DIR_NOT_EMPTY:
      return std::errc::directory_not_empty;
    case ERROR_DIRECTORY:
      return std::errc::not_a_directory;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return std::errc::broken_pipe;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::errc::not_enough_memory;
    case ERROR_INVALID_PARAMETER:
      return std::errc::invalid_argument;
    default:
      // The zero value stands for no counterpart, and WindowsError tests for it.
      return std::errc{};
  }
}

std::string MessageOf(DWORD code) {
  wchar_t* text = nullptr;
  // Windows allocates the buffer and stores its address in text, hence the cast and the LocalFree
  // below. Inserts are ignored because there are no arguments to fill them with.
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text),
      0, nullptr);
  std::string message = size > 0 ? Narrow({text, size}) : fmt::format("system error {}", code);
  LocalFree(text);
  // System messages end in a full stop and a line break: "Not ready.\r\n" becomes "not ready",
  // which fits after the operation and path.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return ToLower(message);
}

}  // namespace

std::wstring Widen(std::string_view text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures, the second fills. With the length given, no terminator is
  // counted and a NUL inside the text is kept.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

Error WindowsError(std::string_view operation, std::string_view path, DWORD code) {
  if (const std::errc generic = GenericCode(code); generic != std::errc{}) {
    return SystemError(operation, path, generic);
  }
  return Error(MessageOf(code)).Wrap("{}{}{}", operation, path.empty() ? "" : " ", path);
}

Error LastWindowsError(std::string_view operation, std::string_view path) {
  // The thread's last error must be read before another Windows call replaces it.
  return WindowsError(operation, path, GetLastError());
}

}  // namespace loom::os
