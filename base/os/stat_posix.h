// FileInfo from what the system reports of a file. For *_posix.cpp files only.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/os/directory.h"

namespace loom::os {

FileInfo Describe(std::string path, const struct stat& status);

}  // namespace loom::os
