/*
 * Makes a directory with a random name under the system's temporary folder, gives tests files to
 * write and read below it, and removes the whole tree on destruction.
 */
#include "testing/basics/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>

#include <fmt/format.h>

namespace loom::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  // create_directory gives false for a directory that already exists, so a clash draws another
  // number instead of sharing a directory.
  do {
    root_ = fs::canonical(fs::temp_directory_path()) / fmt::format("loom-test-{:08x}", random());
  } while (!fs::create_directory(root_));
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  const fs::path file = root_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // If the file did not open, the fail bit is already set and this line itself throws.
  out.exceptions(std::ios::failbit | std::ios::badbit);
  out << content;
  return file.string();
}

std::string TempDir::WriteScript(std::string_view relative, std::string_view commands) const {
  const std::string file = Write(relative, fmt::format("#!/bin/sh\n{}\n", commands));
  // As an outside program is installed: any user may run it, such as a project's own.
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  return file;
}

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool TempDir::Exists(std::string_view relative) const { return fs::exists(root_ / relative); }

}  // namespace loom::test
