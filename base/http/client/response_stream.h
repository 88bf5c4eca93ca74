#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/core/result.h"
#include "base/http/client/message.h"

namespace loom::http {

class Transfer;

// An answer whose head has arrived and whose body is read as it comes. Reads wait under the context
// and the time limit of the request. Destroying it early drops the connection. Not thread-safe.
class ResponseStream : public ResponseHead {
 public:
  static constexpr size_t kDefaultMaxLine = 4 << 20;
  static constexpr size_t kDefaultMaxBody = 64 << 20;

  ResponseStream(ResponseHead head, std::unique_ptr<Transfer> transfer);
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  // The next bytes, as soon as there are any; empty at the end of the body.
  Result<std::string> Read();

  // The next line without its "\n" or "\r\n"; nullopt at the end of the body.
  //   while (const auto line = TRY(stream.ReadLine())) { ... }
  Result<std::optional<std::string>> ReadLine(size_t max_bytes = kDefaultMaxLine);

  // The rest of the body; kErrResponseTooLarge when that is more than `max_bytes`.
  Result<std::string> ReadAll(size_t max_bytes = kDefaultMaxBody);

  // The rest of the body, cut after `max_bytes` (perhaps inside a character).
  Result<std::string> ReadUpTo(size_t max_bytes);

 private:
  // Appends the next bytes to `unread_`; false at the end of the body.
  Result<bool> Fill();
  std::string Take(size_t count);

  std::unique_ptr<Transfer> transfer_;
  std::string unread_;
};

}  // namespace loom::http
