/*
 * Reads the kernel's setting for the first unprivileged port and falls back to 1024 where it
 * cannot be read or is not a single number.
 */
#include "base/os/privileged_ports.h"

#include <charconv>
#include <string>

#include "base/core/text.h"
#include "base/os/file.h"

namespace loom::os {
namespace {

constexpr int kDefaultFirstUnprivilegedPort = 1024;

}  // namespace

int FirstUnprivilegedPort() {
  const Result<std::string> text = ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start", 64);
  if (!text) return kDefaultFirstUnprivilegedPort;
  const std::string number = Trim(*text);
  int port = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), port);
  // The whole trimmed text has to be the number: "80\n" gives 80, but "80 x" gives 1024.
  if (error != std::errc() || end != number.data() + number.size()) {
    return kDefaultFirstUnprivilegedPort;
  }
  return port;
}

}  // namespace loom::os
