#pragma once

#include <cstddef>

#include "base/core/duration.h"

namespace loom::skerrit::document {

// A small compressed file can unpack to any size. Beyond these limits it is refused.
inline constexpr size_t kMaxUnpackedBytes = size_t{256} << 20;  // Of one member of an archive.
inline constexpr size_t kMaxTextBytes = size_t{64} << 20;
inline constexpr size_t kMaxPdfParserBytes = size_t{512} << 20;
inline constexpr Duration kMaxPdfParserTime = 2min;

}  // namespace loom::skerrit::document
