// A port for a test's server to listen on.
#pragma once

namespace loom::test {

// A port of this host that nothing holds now at any address of either IP family (of IPv4 alone on
// a host without IPv6), in the hope that it stays free for a moment: one free at 127.0.0.1 alone
// may be held at ::1, where a server that listens on both loopback addresses could not take it.
int FreePort();

}  // namespace loom::test
