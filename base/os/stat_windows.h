// FileInfo from what the system reports of a file. For *_windows.cpp files only.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/os/directory.h"

namespace loom::os {

FileInfo Describe(std::string path, const struct _stat64& status);

}  // namespace loom::os
