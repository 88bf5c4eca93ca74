#include "testing/loopback/raw_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include <gtest/gtest.h>

namespace loom::test {

RawClient::RawClient(int port, std::string_view greeting)
    : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  const sockaddr_in address{.sin_family = AF_INET,
                            .sin_port = htons(static_cast<uint16_t>(port)),
                            .sin_addr = {htonl(INADDR_LOOPBACK)},
                            .sin_zero = {}};
  EXPECT_EQ(connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  Send(greeting);
}

RawClient::~RawClient() { close(socket_); }

void RawClient::Send(std::string_view bytes) const {
  // MSG_NOSIGNAL keeps a connection closed by the server from killing the test process with
  // SIGPIPE.
  send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RawClient::Read(std::string_view marker) const {
  std::string received;
  std::array<char, 4096> piece{};
  // The search covers all bytes so far, so a marker split over two reads is found. Bytes that came
  // along behind it are returned too.
  while (marker.empty() || !received.contains(marker)) {
    const ssize_t count = recv(socket_, piece.data(), piece.size(), 0);
    if (count <= 0) break;
    received.append(piece.data(), static_cast<size_t>(count));
  }
  return received;
}

}  // namespace loom::test
