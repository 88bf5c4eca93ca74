#include "testing/basics/silent_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "testing/basics/assertions.h"

namespace loom::test {

SilentSocket::SilentSocket(std::string path, int queue)
    : path_(std::move(path)), socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{.sun_family = AF_UNIX};
  path_.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(chmod(path_.c_str(), 0666), 0);
  EXPECT_EQ(listen(socket_.get(), queue), 0);
}

}  // namespace loom::test
