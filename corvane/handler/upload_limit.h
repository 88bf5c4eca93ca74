#pragma once

#include "base/http/form.h"
#include "corvane/errors/errors.h"

namespace loom::corvane::handler {

// Of a file that is read into memory to be converted to text.
inline constexpr int64_t kMaxDocumentBytes = int64_t{50} << 20;

inline Result<void> CheckDocumentSize(const http::UploadedFile& file) {
  if (file.size() > kMaxDocumentBytes) return AppError(kErrValidation, "文件大小超过 50MB 限制");
  return {};
}

}  // namespace loom::corvane::handler
