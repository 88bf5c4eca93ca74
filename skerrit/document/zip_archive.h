#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/core/result.h"

struct zip;
struct zip_file;

namespace loom::skerrit::document {

// One member of an archive, unpacked as it is read. It must not outlive its archive.
class ZipMember {
 public:
  // Fills a prefix of `buffer` and gives its length, which is 0 at the end. Fails beyond
  // kMaxUnpackedBytes, whatever size the archive declares.
  Result<size_t> Read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  explicit ZipMember(::zip_file* file);

  std::unique_ptr<::zip_file, int (*)(::zip_file*)> file_;
  size_t unpacked_ = 0;
};

// A ZIP file that is open for reading. Not thread-safe.
class ZipArchive {
 public:
  static Result<ZipArchive> Open(const std::string& path);

  bool Has(const char* name) const;
  Result<ZipMember> OpenMember(const char* name) const;

 private:
  explicit ZipArchive(::zip* archive);

  std::unique_ptr<::zip, void (*)(::zip*)> archive_;
};

}  // namespace loom::skerrit::document
