#include "skerrit/document/zip_archive.h"

#include <zip.h>

#include "base/core/scope_exit.h"
#include "skerrit/document/limits.h"

namespace loom::skerrit::document {

ZipMember::ZipMember(::zip_file* file) : file_(file, zip_fclose) {}

Result<size_t> ZipMember::Read(std::span<char> buffer) {
  const zip_int64_t count = zip_fread(file_.get(), buffer.data(), buffer.size());
  if (count < 0) return Error(zip_file_strerror(file_.get()));
  unpacked_ += count;
  if (unpacked_ > kMaxUnpackedBytes) return Errorf("unpacks to over {} bytes", kMaxUnpackedBytes);
  return static_cast<size_t>(count);
}

ZipArchive::ZipArchive(::zip* archive) : archive_(archive, zip_discard) {}

Result<ZipArchive> ZipArchive::Open(const std::string& path) {
  int code = 0;
  if (::zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code)) return ZipArchive(archive);
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const ScopeExit release([&error] { zip_error_fini(&error); });
  return Error(zip_error_strerror(&error));
}

bool ZipArchive::Has(const char* name) const {
  return zip_name_locate(archive_.get(), name, 0) >= 0;
}

Result<ZipMember> ZipArchive::OpenMember(const char* name) const {
  ::zip_file* file = zip_fopen(archive_.get(), name, 0);
  if (file == nullptr) return Error(zip_strerror(archive_.get()));
  return ZipMember(file);
}

}  // namespace loom::skerrit::document
