// Who is given what is made for another user of this host.
#pragma once

namespace loom::os {

// Who is given the entries that a Folder creates (files, folders, temporaries of WriteAtomic), and
// the host user that a confined child runs as.
struct Owner {
  int uid = -1;
  int gid = -1;
};

}  // namespace loom::os
