/*
 * Checks which codes count as kErrMayPass and that the finished text is operation, path and the
 * system's message.
 */
#include "base/os/system_error.h"

#include <gtest/gtest.h>

#include "base/core/text.h"

namespace loom::os {
namespace {

TEST(SystemErrorTest, TellsTheFailuresThatMayPassAndKeepsTheSystemsText) {
  using enum std::errc;
  for (const std::errc code : {too_many_files_open, too_many_files_open_in_system,
                               not_enough_memory, io_error, resource_unavailable_try_again}) {
    const Error error = SystemError("open", "/x", code);
    EXPECT_TRUE(error.Is(kErrMayPass)) << error.text();
    // The expected message is taken from the library, since its wording differs between systems.
    EXPECT_EQ(error.text(), "open /x: " + ToLower(std::make_error_code(code).message()));
  }
  // The last two have a kind or sentinel of their own, which must not be mixed up with
  // kErrMayPass.
  for (const std::errc code : {permission_denied, not_a_directory, filename_too_long,
                               no_such_file_or_directory, file_too_large}) {
    EXPECT_FALSE(SystemError("open", "/x", code).Is(kErrMayPass)) << static_cast<int>(code);
  }
  EXPECT_TRUE(SystemError("open", "/x", no_such_file_or_directory).Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace loom::os
