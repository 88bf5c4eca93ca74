#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/result.h"
#include "base/http/client/host_address.h"

namespace loom::http {

// A TCP connection for protocols that talk in lines, such as SMTP. For one thread.
class LineConnection {
 public:
  // `ctx` bounds the connection's whole life: once it has ended, every call fails. A `guard` sees
  // each address of the host before it is tried; when it refuses them all, its first refusal is
  // the failure.
  static Result<std::unique_ptr<LineConnection>> Connect(const Context& ctx,
                                                         const std::string& host, int64_t port,
                                                         const AddressGuard& guard = {});

  virtual ~LineConnection() = default;

  // Goes on under TLS, with a certificate that is valid for the host. Unread plain text is dropped.
  virtual Result<void> StartTls() = 0;
  virtual bool encrypted() const = 0;

  // The next line, without its ending. An overlong one is a failure.
  virtual Result<std::string> ReadLine() = 0;
  virtual Result<void> Write(std::string_view bytes) = 0;
};

}  // namespace loom::http
