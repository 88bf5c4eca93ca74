/*
 * Sorts an error code into a kind the callers can test for, then puts the operation and path in
 * front of its text. The errc and errno forms only build a std::error_code and pass it on, so the
 * sorting lies in Cause alone.
 */
#include "base/os/system_error.h"

#include <cerrno>
#include <string>

#include "base/core/text.h"

namespace loom::os {
namespace {

bool MayPass(std::error_code code) {
  using enum std::errc;
  for (const std::errc passing :
       {too_many_files_open, too_many_files_open_in_system, not_enough_memory, no_buffer_space,
        io_error, interrupted, resource_unavailable_try_again}) {
    // Compares by meaning, not by number, so a code of the system category matches too where it
    // maps to the same condition.
    if (code == passing) return true;
  }
  return false;
}

Error Cause(std::error_code code) {
  // Keeps the sentinel's own wording; the other branches carry the system's text in lower case.
  if (code == std::errc::file_too_large) return Error(kErrFileTooLarge);
  const std::string text = ToLower(code.message());
  if (MayPass(code)) return Error(kErrMayPass).Reword(text);
  if (code == std::errc::file_exists) return Error(ErrorKind::kAlreadyExists, text);
  if (code == std::errc::no_such_file_or_directory) return Error(ErrorKind::kNotFound, text);
  return Error(text);
}

}  // namespace

Error SystemError(std::string_view operation, std::string_view path, std::error_code code) {
  return Cause(code).Wrap("{}{}{}", operation, path.empty() ? "" : " ", path);
}

Error SystemError(std::string_view operation, std::string_view path, std::errc code) {
  return SystemError(operation, path, std::make_error_code(code));
}

Error LastSystemError(std::string_view operation, std::string_view path) {
  // Reads errno as it stands, so nothing that may change it can run between the failed call and
  // this one.
  return SystemError(operation, path, std::error_code(errno, std::generic_category()));
}

Result<void> CheckNoNul(std::string_view operation, std::string_view path) {
  if (path.contains('\0')) return SystemError(operation, path, std::errc::invalid_argument);
  return {};
}

}  // namespace loom::os
