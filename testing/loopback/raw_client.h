#pragma once

#include <string>
#include <string_view>

namespace loom::test {

// A client on loopback that says exactly what a test wants, or nothing: half a request, a body that
// never comes. A connection that fails ends the test.
class RawClient {
 public:
  RawClient(int port, std::string_view greeting);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  void Send(std::string_view bytes) const;

  // Reads until the server closes or, when given, until `marker` has come.
  std::string Read(std::string_view marker = {}) const;

 private:
  int socket_;
};

}  // namespace loom::test
