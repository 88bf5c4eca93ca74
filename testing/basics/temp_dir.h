#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace loom::test {

// A fresh directory that is removed, with all it holds, on destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  std::string path() const { return root_.string(); }
  std::string Path(std::string_view relative) const { return (root_ / relative).string(); }

  // These create missing parent directories and return the file's full path.
  std::string Write(std::string_view relative, std::string_view content) const;
  // A shell script that anyone may run, to stand in for an outside program.
  std::string WriteScript(std::string_view relative, std::string_view commands) const;

  // Empty when the file is missing.
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

}  // namespace loom::test
