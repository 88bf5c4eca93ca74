#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/core/result.h"
#include "base/core/time.h"
#include "base/http/client/host_address.h"

namespace loom::http {

struct ClientOptions {
  // Bounds a whole exchange: connecting, redirects and reading the body. Zero leaves it to the
  // caller's context.
  Duration timeout{};

  // With 0 a redirect is returned like any other answer. Credentials do not follow a redirect to
  // another host or port.
  int max_redirects = 10;

  // The URL of a proxy for every request. When it is empty the usual environment variables apply,
  // to all but loopback hosts.
  std::string proxy;
  bool ignore_environment_proxy = false;

  bool insecure_skip_verify = false;

  // Sees every IP address before it is connected to, redirects included, and may refuse it; its
  // error fails the request. A client with a guard ignores the environment's proxy.
  AddressGuard address_guard;
};

}  // namespace loom::http
