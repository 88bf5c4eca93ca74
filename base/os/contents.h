// What the calls of file.h do with a file once it is open, for whatever else opens files in this
// package (Folder). Internal to this package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/os/file.h"

namespace loom::os {

// `path` names the file in errors.
Result<std::string> ReadWhole(File& file, std::string_view path, size_t max_bytes);
Result<std::string> ReadPrefix(File& file, size_t max_bytes, int64_t offset);
Result<void> ReadAll(File& file, const std::function<Result<void>(std::string_view)>& consume);
// Writes, waits for the disk and closes.
Result<void> WriteDurably(File file, std::string_view data);
Result<void> WriteAndClose(File file, std::string_view data);
Result<void> CopyInto(File& from, File to);
// A fresh name for the temporary file of an atomic write, beside the file that it replaces.
std::string DraftName();

}  // namespace loom::os
