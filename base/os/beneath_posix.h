// The lookup that never leaves a directory held open, shared by File::OpenBelow and Folder. For
// *_posix.cpp files only.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/result.h"
#include "base/os/descriptor_posix.h"
#include "base/os/directory.h"
#include "base/os/file.h"
#include "base/os/folder.h"

namespace loom::os {

// A descriptor, or the errno of the failure.
using Opened = std::expected<Descriptor, int>;

// Opens what `relative` names below the directory `root` with the flags of openat (O_CLOEXEC is
// added; `mode` is for O_CREAT). Links on the way and at the end are followed while they stay below
// `root`; a "..", an absolute path or a link that leads out, or any absolute link, fails with
// EXDEV. With Links::kNone, any link on the way or at the end fails with ELOOP, before what it
// names is looked at. The kernel bounds the lookup (openat2, RESOLVE_BENEATH) where it has and
// allows that; elsewhere it takes one element at a time and never lets the kernel follow a link.
Opened OpenBeneath(int root, std::string_view relative, int flags, mode_t mode = 0,
                   Folder::Links links = Folder::Links::kInside);

// The flags of open(2) for `access`.
int AccessFlags(File::Access access);

// How ListOpen names each entry (FileInfo::path).
enum class Naming {
  kByPath,  // the directory's path joined with its name
  kByName,  // its name alone, for a walk deep in a tree that joins them itself
};

// The entries of the open directory `directory`, which `path` names, as ReadDirectory gives them.
Result<std::vector<FileInfo>> ListOpen(Descriptor directory, const std::string& path,
                                       Naming naming = Naming::kByPath);

}  // namespace loom::os
